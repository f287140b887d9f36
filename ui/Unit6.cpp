#include "ui/Unit6.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "schedule/DurationText.h"
#include "schedule/ScheduleSettings.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/WindowStyle.h"

namespace ui {
namespace {

template <typename Duration>
QString Text(Duration duration) {
  return QString::fromStdString(schedule::FormatDuration(duration));
}

// A field's duration, its label naming it in a refusal.
std::chrono::seconds Duration(const QLineEdit& field, const settings::DurationSetting& setting) {
  const std::string noun = settings::Capitalized(std::string(setting.noun));
  return schedule::ParseDuration(field.text().trimmed().toStdString(), noun);
}

const schedule::AfterActivity kDefaultAfterActivity{
    .longest = std::chrono::milliseconds(settings::kAfterActivity.fallback_ms)};

std::chrono::milliseconds FineDuration(const QLineEdit& field, const settings::FineDurationSetting& setting) {
  const std::string noun = settings::Capitalized(std::string(setting.noun));
  return schedule::ParseFineDuration(field.text().trimmed().toStdString(), noun);
}

}  // namespace

TForm6::TForm6(QWidget* parent) : QDialog(parent, kDialogFlags) {
  setWindowTitle("Schedule");
  setFont(WindowFont());

  AfterEachTransmission = new QRadioButton("&After each transmission", this);
  IntervalNote = new QLabel(this);
  IntervalNote->setWordWrap(true);
  OnTheClock = new QRadioButton("On the &clock, counted from midnight UTC", this);
  // The period and the offset always hold a value, so they carry no hint: grey like the values of fields not in
  // use, such hints made those values read as hints to type over. The note below says how durations are written;
  // the slot alone may be empty, and its hint says what that means.
  Period = new QLineEdit(this);
  Offset = new QLineEdit(this);
  Slot = new QLineEdit(this);
  Slot->setPlaceholderText("empty: as long as the period");
  AfterActivity = new QRadioButton("After acti&vity on the channel, never while it is idle", this);
  Longest = new QLineEdit(this);
  Quiet = new QLineEdit(this);
  MinSpacing = new QLineEdit(this);
  Yield = new QCheckBox("&Yield: wait for a clear channel at the latest moment (shared simplex channel)", this);
  ClearFor = new QLineEdit(this);
  auto* channelNote = new QLabel("With a busy input (Transmitter dialog), nothing is keyed while the channel is "
                                 "busy: a transmission kept back goes once it has been clear this long.",
                                 this);
  channelNote->setWordWrap(true);
  auto* note = new QLabel("Durations are written 10s, 5m, 1h, 1m30s or 0.5s. Starts on the clock are as right as the "
                          "computer's clock: keep it set by NTP.",
                          this);
  note->setWordWrap(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OK = buttons->button(QDialogButtonBox::Ok);
  Cancel = buttons->button(QDialogButtonBox::Cancel);
  ConnectHandler(OK, &QPushButton::clicked, this, &TForm6::OKClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  ConnectHandler(OnTheClock, &QRadioButton::toggled, this, &TForm6::RuleChosen);
  ConnectHandler(AfterActivity, &QRadioButton::toggled, this, &TForm6::RuleChosen);

  setObjectName("Form6");
  NameControl(*AfterEachTransmission, "AfterEachTransmission",
              "The next transmission starts the Configure dialog's interval after the end of the one before");
  NameControl(*IntervalNote, "IntervalNote", "", "Interval");
  NameControl(*OnTheClock, "OnTheClock", "Transmissions start on the boundaries of a period counted from midnight UTC");
  NameControl(*Period, "Period", "From the start of one transmission to the start of the next", "Period");
  NameControl(*Offset, "Offset", "Where the boundaries fall in the period, counted from midnight UTC", "Offset");
  NameControl(*Slot, "Slot", "How long a transmission may take, PTT tail included; empty for the period", "Slot");
  NameControl(*AfterActivity, "AfterActivity",
              "Identify at the end of each communication heard on the channel and at least every so often during "
              "one, never while the station is idle");
  NameControl(*Longest, "Longest", "The longest time from the first activity since the last identification to the next",
              "Longest");
  NameControl(*Quiet, "Quiet", "How long activity must have stopped to end a communication", "Quiet");
  NameControl(*MinSpacing, "MinSpacing", "The least time between two identifications", "Least spacing");
  NameControl(*Yield, "Yield",
              "At the latest moment, wait for the channel's first clear moment instead of sending over activity");
  NameControl(*ClearFor, "ClearFor", "How long the channel must have been clear before a transmission is keyed",
              "Clear for");
  NameControl(*OK, "OK", "Store this schedule for the next Start");
  NameControl(*Cancel, "Cancel", "Close without changing the schedule");

  // One form for the fields of both rules and the clear time, so that they line up.
  auto* fields = new QFormLayout;
  fields->addRow(OnTheClock);
  fields->addRow("&Period:", Period);
  fields->addRow("O&ffset:", Offset);
  fields->addRow("&Slot:", Slot);
  fields->addRow(AfterActivity);
  fields->addRow("&Longest:", Longest);
  fields->addRow("&Quiet:", Quiet);
  fields->addRow("Least spaci&ng:", MinSpacing);
  fields->addRow(Yield);
  fields->addRow("Clear fo&r:", ClearFor);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AfterEachTransmission);
  layout->addWidget(IntervalNote);
  layout->addLayout(fields);
  layout->addWidget(channelNote);
  layout->addWidget(note);
  layout->addWidget(buttons);
  // As tall as the wrapped notes need at this width, whatever the font: the size hint counts their lines at a width
  // of its own.
  resize(360, heightForWidth(360));

  FormCreate();
}

void TForm6::FormCreate() {
  const settings::IniFile ini(settings::SettingsPath());
  const schedule::RuleReading reading = schedule::ReadRule(ini);
  interval_ = std::chrono::minutes(settings::ReadNumber(ini, settings::kInterval).value);
  IntervalNote->setText("The interval set in Configure: " +
                        QString::fromStdString(schedule::FormatMinutesInWords(interval_)));
  ShowRule(reading.rule);
  const schedule::ChannelTimingsReading timings = schedule::ReadChannelTimings(ini);
  ShowChannelTimings(timings.afterActivity, timings.clearFor);
  // A value of the file that could not be taken as it stands is said; the dialog shows what is used instead.
  std::vector<std::string> warnings = reading.warnings;
  warnings.insert(warnings.end(), timings.warnings.begin(), timings.warnings.end());
  if (!warnings.empty()) ShowErrorBox(warnings.front());
}

void TForm6::ShowRule(const schedule::Rule& rule) {
  const auto* onTheClock = std::get_if<schedule::OnTheClock>(&rule);
  OnTheClock->setChecked(onTheClock != nullptr);
  AfterEachTransmission->setChecked(onTheClock == nullptr);
  // With no clock rule to show, the fields get the fallback period, a 0s offset and an empty slot,
  // ready for a switch to the clock. The dereference needs kPeriod to have a fallback.
  const schedule::OnTheClock shown =
      onTheClock ? *onTheClock
                 : schedule::OnTheClock{std::chrono::seconds(*settings::kPeriod.fallback_s), std::chrono::seconds(0)};
  Period->setText(Text(shown.period));
  Offset->setText(Text(shown.offset));
  Slot->setText(shown.slot ? Text(*shown.slot) : QString());
  // Called outright because toggled fires only on a change: in a new dialog OnTheClock is already
  // unchecked, so an after-each rule sends no signal and the fields would stay enabled.
  RuleChosen();
}

void TForm6::ShowChannelTimings(const std::optional<schedule::AfterActivity>& afterActivity,
                                std::chrono::milliseconds clearFor) {
  // Without the rule chosen, its fields show the defaults, as the period does off the clock.
  const schedule::AfterActivity shown = afterActivity.value_or(kDefaultAfterActivity);
  if (afterActivity) AfterActivity->setChecked(true);
  Longest->setText(Text(shown.longest));
  Quiet->setText(Text(shown.quiet));
  MinSpacing->setText(Text(shown.minSpacing));
  Yield->setChecked(shown.yield);
  ClearFor->setText(Text(clearFor));
  RuleChosen();
}

void TForm6::RuleChosen() {
  for (QLineEdit* field : {Period, Offset, Slot}) field->setEnabled(OnTheClock->isChecked());
  for (QWidget* field : std::initializer_list<QWidget*>{Longest, Quiet, MinSpacing, Yield})
    field->setEnabled(AfterActivity->isChecked());
}

schedule::Rule TForm6::Rule() const {
  // Returns before the clock fields are parsed, so a bad duration left in a disabled field does
  // not block OK.
  if (!OnTheClock->isChecked()) return schedule::AfterEachTransmission{interval_};
  // Braces evaluate left to right: if both texts are bad, the period's refusal is the one
  // reported.
  schedule::OnTheClock rule{Duration(*Period, settings::kPeriod), Duration(*Offset, settings::kOffset)};
  // A blank or all-space slot stays unset instead of being parsed. With 10m, 2m and a blank slot,
  // the rule holds 600 s, 120 s and no slot.
  if (!Slot->text().trimmed().isEmpty()) rule.slot = Duration(*Slot, settings::kSlot);
  schedule::CheckRule(rule);
  return rule;
}

std::optional<schedule::AfterActivity> TForm6::AfterActivityRule() const {
  if (!AfterActivity->isChecked()) return std::nullopt;
  const schedule::AfterActivity rule{.longest = FineDuration(*Longest, settings::kAfterActivity),
                                     .quiet = FineDuration(*Quiet, settings::kQuiet),
                                     .clearFor = ClearTime(),
                                     .minSpacing = FineDuration(*MinSpacing, settings::kMinSpacing),
                                     .yield = Yield->isChecked()};
  schedule::CheckAfterActivity(rule);
  return rule;
}

std::chrono::milliseconds TForm6::ClearTime() const {
  const std::chrono::milliseconds clearFor = FineDuration(*ClearFor, settings::kClearFor);
  // Checked for every rule, since the older ones use it too: as the after-activity rule's, the others at their
  // defaults.
  schedule::AfterActivity defaults = kDefaultAfterActivity;
  defaults.clearFor = clearFor;
  schedule::CheckAfterActivity(defaults);
  return clearFor;
}

// A refusal (ScheduleError, settings::WriteError) goes to the error box that OK's handler shows, and the dialog
// stays open with what was entered: the user may put it right and try again, or cancel.
void TForm6::OKClick() {
  // A rule that cannot be kept (a period outside 1s to 24h, an offset not less than it) is not stored. After
  // activity, the older rule stays as stored beneath it, for when that rule is chosen again.
  const std::optional<schedule::AfterActivity> afterActivity = AfterActivityRule();
  const std::chrono::milliseconds clearFor = ClearTime();
  const std::optional<schedule::Rule> rule = afterActivity ? std::nullopt : std::optional<schedule::Rule>(Rule());
  settings::IniFile ini(settings::SettingsPath());
  ini.WriteTogether([&] {
    if (rule) schedule::WriteRule(ini, *rule);
    schedule::WriteChannelTimings(ini, afterActivity, clearFor);
  });
  accept();
}

}  // namespace ui
