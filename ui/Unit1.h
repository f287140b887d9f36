#pragma once

#include <QMainWindow>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ui {

class LengthLimitedEdit;
class TForm2;
class TForm3;

// The main window: the message, the beacon's status line and countdown, Start, Pause and Stop, and the menu.
class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  TForm1();  // ends with FormCreate

  // The Configure dialog and the Help window: created after this window, hidden, and destroyed with it.
  TForm2* Form2 = nullptr;
  TForm3* Form3 = nullptr;

  QFrame* Panel1;
  LengthLimitedEdit* Edit1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QPushButton* Start;
  QPushButton* Pause;
  QPushButton* Stop;
  QTimer* Timer1;

  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Exit1;
  QAction* Configure1;
  QMenu* Help1;
  QAction* UsingKeyquill1;
  QAction* N2;
  QAction* About1;

  void FormCreate();
  void QueryClose();

  void Exit1Click();
  void Configure1Click();
  void UsingKeyquill1Click();
  void About1Click();

  // The beacon cycle is built on these.
  void StartClick();
  void PauseClick();
  void StopClick();
  void Timedout();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace ui
