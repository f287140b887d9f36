#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace ui {

// The Help window: a fixed text about using the program.
class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent);  // hidden

  QPlainTextEdit* Memo1;
};

}  // namespace ui
