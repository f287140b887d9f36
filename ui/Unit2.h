#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace ui {

class SpinEdit;
class TForm1;

// The Configure dialog. Its controls hold the live settings: tone, left and right volume, speed and interval.
class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(TForm1& form1);  // hidden; ends with FormCreate

  QGroupBox* GroupBox1;
  SpinEdit* SpinEdit1;  // Tone, Hz
  QLabel* Label1;
  QLabel* Label8;
  QSlider* TrackBar2;  // LeftChannel
  QLabel* Label6;
  QSlider* TrackBar3;  // RightChannel
  QLabel* Label7;
  QGroupBox* GroupBox3;
  QSlider* TrackBar1;  // Speed, ms per Morse unit: fast at the left end
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QGroupBox* GroupBox2;
  SpinEdit* SpinEdit2;  // Interval, minutes
  QLabel* Label2;
  QPushButton* OK;

  void FormCreate();
  void QueryClose();
  void OKClick();

  // Every way of closing the dialog (OK, the title bar, Escape) ends here, once per close.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Object names, accessible names and descriptions, and Return on OK.
  void NameControls();
  // The speed slider's tooltip for `unit_ms`: the words per minute in the keying the window has chosen.
  QString SpeedText(int unit_ms) const;

  TForm1& form1_;
};

}  // namespace ui
