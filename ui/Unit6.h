#pragma once

#include <QDialog>

#include <chrono>
#include <optional>

#include "schedule/Decide.h"
#include "schedule/Schedule.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

// The Schedule dialog: when a transmission starts. After each transmission (the interval of the Configure dialog
// after the end of the one before, as the beacon has always run), on the clock: a period counted from midnight
// UTC, an offset into it and a slot that a transmission must end in, or after activity on the channel that the
// Transmitter dialog's busy input hears: at the end of each communication and at least every so often during one,
// never while the station is idle. Durations are written such as 10s, 5m, 1h, 1m30s or 0.5s. The clear time is
// every rule's: with a busy input, a transmission the channel kept back goes once the channel has been clear that
// long. OK stores them all, in one replace of the settings file; Cancel and the title bar store nothing.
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
  QRadioButton* AfterActivity;
  QLineEdit* Longest;     // from the first activity since the last identification to the next
  QLineEdit* Quiet;       // activity stopped this long ends a communication
  QLineEdit* MinSpacing;  // between two identifications
  QCheckBox* Yield;       // at the latest moment, wait for a clear channel rather than send over it
  QLineEdit* ClearFor;    // every rule's, with a busy input
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();

  // The rule the dialog's fields hold; throws schedule::ScheduleError, naming the field and its text, for one that
  // cannot be kept.
  schedule::Rule Rule() const;
  // The after-activity rule where it is chosen, and the clear time; throw schedule::ScheduleError as Rule does.
  std::optional<schedule::AfterActivity> AfterActivityRule() const;
  std::chrono::milliseconds ClearTime() const;

 private:
  void ShowRule(const schedule::Rule& rule);
  void ShowChannelTimings(const std::optional<schedule::AfterActivity>& afterActivity,
                          std::chrono::milliseconds clearFor);
  void RuleChosen();

  std::chrono::minutes interval_{};  // Configure's, read with the rule
};

}  // namespace ui
