#pragma once

#include <QDialog>

#include <chrono>

#include "schedule/Schedule.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

// The Schedule dialog: when a transmission starts. After each transmission (the interval of the Configure dialog
// after the end of the one before, as the beacon has always run), or on the clock: a period counted from midnight
// UTC, an offset into it and a slot that a transmission must end in, as durations such as 10s, 5m, 1h or 1m30s.
// OK stores them; Cancel and the title bar store nothing.
class TForm6 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm6(QWidget* parent);  // hidden; ends with FormCreate

  QRadioButton* AfterEachTransmission;
  QLabel* IntervalNote;  // the interval that rule waits, as Configure holds it
  QRadioButton* OnTheClock;
  QLineEdit* Period;
  QLineEdit* Offset;
  QLineEdit* Slot;  // empty: the period
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();

  // The rule the dialog's fields hold; throws schedule::ScheduleError, naming the field and its text, for one that
  // cannot be kept.
  schedule::Rule Rule() const;

 private:
  void ShowRule(const schedule::Rule& rule);
  void RuleChosen();

  std::chrono::minutes interval_{};  // Configure's, read with the rule
};

}  // namespace ui
