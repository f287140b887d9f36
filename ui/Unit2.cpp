#include "ui/Unit2.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolTip>

#include <functional>

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "synthesis/Speed.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/SpinEdit.h"
#include "ui/Unit1.h"
#include "ui/WindowStyle.h"

namespace ui {
namespace {

QLabel* NewLabel(const char* text, QWidget* parent, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QSlider* NewSlider(const settings::NumberSetting& setting, QWidget* parent, const QRect& geometry) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(setting.minimum, setting.maximum);
  slider->setTickPosition(QSlider::NoTicks);
  slider->setGeometry(geometry);
  return slider;
}

// A channel's volume is its peak amplitude, in 16-bit sample steps: at most the largest sample.
QString VolumeText(int volume) {
  return QString("%1 of %2").arg(volume).arg(settings::kLeftChannel.maximum);
}

// "The tone's frequency, 500 to 1200 hertz": what a control holds and its range, from the settings table.
QString Described(const char* what, const settings::NumberSetting& setting) {
  return QString("%1, %2").arg(what, QString::fromStdString(setting.Range()));
}

// The tone that will sound: a typed value outside the range is pulled into it once the focus moves on.
QString ToneText(const SpinEdit& field) {
  const int tone_Hz = field.ValueInRange();
  if (field.Value() < tone_Hz) return QString("%1 Hz, the lowest tone").arg(tone_Hz);
  if (field.Value() > tone_Hz) return QString("%1 Hz, the highest tone").arg(tone_Hz);
  return QString("%1 Hz").arg(tone_Hz);
}

// Shows `text` as `control`'s tooltip at once, under it at `x`, where the pointer or the key that changed its value
// does not cover it.
void ShowToolTipUnder(QWidget& control, int x, const QString& text) {
  QToolTip::showText(control.mapToGlobal(QPoint(x, control.height())), text, &control);
}

// A slider says its value, as `describe` puts it, in its tooltip, shown under the handle while the user moves it (by
// mouse, wheel or keys), so that the value can be read as it changes.
void SayValueInToolTip(QSlider& slider, const std::function<QString(int)>& describe) {
  slider.setToolTip(describe(slider.value()));
  QObject::connect(&slider, &QSlider::valueChanged, &slider,
                   [&slider, describe](int value) { slider.setToolTip(describe(value)); });
  // Announced before the value follows the handle: the handle's position is the value to be.
  QObject::connect(&slider, &QSlider::actionTriggered, &slider, [&slider, describe] {
    const int position = slider.sliderPosition();
    const int handle_x = QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), position, slider.width());
    ShowToolTipUnder(slider, handle_x, describe(position));
  });
}

}  // namespace

TForm2::TForm2(TForm1& form1) : QDialog(&form1, kDialogFlags), form1_(form1) {
  setWindowTitle("Configure");
  setFixedSize(180, 298);
  setFont(WindowFont());

  GroupBox1 = new QGroupBox("Tone", this);
  GroupBox1->setGeometry(16, 12, 149, 113);
  // The tone field lies on the dialog itself, over the group box.
  SpinEdit1 = new SpinEdit(settings::kTone.minimum, settings::kTone.maximum, this);
  SpinEdit1->setGeometry(28, 32, 65, 22);
  Label1 = new QLabel("Hz", GroupBox1);
  Label1->setGeometry(84, 24, 25, 17);
  Label8 = NewLabel("Volume", GroupBox1, 52, 72);
  TrackBar2 = NewSlider(settings::kLeftChannel, GroupBox1, {6, 56, 125, 15});
  Label6 = NewLabel("L", GroupBox1, 132, 60);
  TrackBar3 = NewSlider(settings::kRightChannel, GroupBox1, {6, 84, 125, 15});
  Label7 = NewLabel("R", GroupBox1, 132, 88);

  GroupBox3 = new QGroupBox("Speed (approx wpm)", this);
  GroupBox3->setGeometry(16, 136, 149, 57);
  TrackBar1 = NewSlider(settings::kSpeed, GroupBox3, {6, 16, 129, 15});
  Label3 = NewLabel("20", GroupBox3, 12, 36);
  Label4 = NewLabel("12", GroupBox3, 68, 36);
  // Words per minute of the classic keying, in which a word by the PARIS method is 56 units: at 110 ms per unit
  // that is 6.16 s a word, 9.7 words per minute; at the middle, 82.5 ms, 13.0; at 55 ms, 19.5. The tooltip counts
  // them for the keying in use (synthesis/Speed.h).
  Label5 = NewLabel("10", GroupBox3, 124, 36);

  GroupBox2 = new QGroupBox("Interval", this);
  GroupBox2->setGeometry(16, 200, 149, 57);
  SpinEdit2 = new SpinEdit(settings::kInterval.minimum, settings::kInterval.maximum, GroupBox2);
  SpinEdit2->setGeometry(12, 20, 65, 22);
  Label2 = new QLabel("Mins", GroupBox2);
  Label2->setGeometry(88, 24, 25, 17);

  SayValueInToolTip(*TrackBar2, VolumeText);
  SayValueInToolTip(*TrackBar3, VolumeText);
  SayValueInToolTip(*TrackBar1, [this](int unit_ms) { return SpeedText(unit_ms); });
  const auto sayTone = [this] {
    SpinEdit1->setToolTip(ToneText(*SpinEdit1));
    // Typed or stepped; a value set from outside, or pulled into range as the focus leaves, is not announced.
    if (SpinEdit1->hasFocus()) ShowToolTipUnder(*SpinEdit1, 0, SpinEdit1->toolTip());
  };
  sayTone();
  connect(SpinEdit1, &SpinEdit::ValueChanged, this, sayTone);

  OK = new QPushButton("OK", this);
  OK->setGeometry(48, 264, 75, 25);
  ConnectHandler(OK, &QPushButton::clicked, this, &TForm2::OKClick);

  NameControls();

  setTabOrder(OK, SpinEdit1);
  setTabOrder(SpinEdit1, TrackBar2);
  setTabOrder(TrackBar2, TrackBar3);
  setTabOrder(TrackBar3, SpinEdit2);
  setTabOrder(SpinEdit2, TrackBar1);

  FormCreate();
}

void TForm2::NameControls() {
  setObjectName("Form2");
  NameControl(*GroupBox1, "GroupBox1", "The tone's frequency and the volume of each channel");
  NameControl(*SpinEdit1, "SpinEdit1", Described("The tone's frequency", settings::kTone), "Tone, Hz");
  NameControl(*Label1, "Label1", "Unit of the tone's frequency");
  NameControl(*Label8, "Label8", "The sliders below set the volume of each channel");
  NameControl(*TrackBar2, "TrackBar2", Described("Volume of the left channel", settings::kLeftChannel), "Left volume");
  NameControl(*Label6, "Label6", "Left channel");
  NameControl(*TrackBar3, "TrackBar3", Described("Volume of the right channel", settings::kRightChannel),
              "Right volume");
  NameControl(*Label7, "Label7", "Right channel");
  NameControl(*GroupBox3, "GroupBox3", "How fast the Morse code is sent");
  NameControl(*TrackBar1, "TrackBar1", "Length of a Morse unit, 55 ms at the left end (fast) to 110 ms (slow)",
              "Speed");
  NameControl(*Label3, "Label3", "Words per minute at the slider's left end");
  NameControl(*Label4, "Label4", "Words per minute at the slider's middle");
  NameControl(*Label5, "Label5", "Words per minute at the slider's right end");
  NameControl(*GroupBox2, "GroupBox2", "Time from the end of one transmission to the start of the next");
  NameControl(*SpinEdit2, "SpinEdit2", Described("Minutes between transmissions", settings::kInterval),
              "Interval, minutes");
  NameControl(*Label2, "Label2", "Unit of the interval");
  NameControl(*OK, "OK", "Close the dialog and store the settings");
  // Return presses OK only where OK has the focus: on a slider or a field it must not close the dialog and store
  // values half set, so OK is not the dialog's default button.
  OK->setAutoDefault(false);
  PressOnReturn(*OK);
}

void TForm2::FormCreate() {
  const settings::IniFile ini(settings::SettingsPath());
  SpinEdit1->SetValue(settings::Read(ini, settings::kTone));
  TrackBar2->setValue(settings::Read(ini, settings::kLeftChannel));
  TrackBar3->setValue(settings::Read(ini, settings::kRightChannel));
  TrackBar1->setValue(settings::Read(ini, settings::kSpeed));
  SpinEdit2->SetValue(settings::Read(ini, settings::kInterval));
  form1_.ShowStoredText(settings::Read(ini, settings::kLastText));
}

void TForm2::QueryClose() {
  // A value still being typed when the dialog is closed from its title bar has not been pulled into range by a
  // focus change; it is here, so that an interval of 0 or less cannot be stored and stop the beacon for good.
  SpinEdit1->PullIntoRange();
  SpinEdit2->PullIntoRange();
  settings::IniFile ini(settings::SettingsPath());
  // One replace of the file: a crash leaves the old values or the new, never some of each.
  ini.WriteTogether([&] {
    settings::Write(ini, settings::kTone, SpinEdit1->Value());
    settings::Write(ini, settings::kLeftChannel, TrackBar2->value());
    settings::Write(ini, settings::kRightChannel, TrackBar3->value());
    settings::Write(ini, settings::kSpeed, TrackBar1->value());
    settings::Write(ini, settings::kInterval, SpinEdit2->Value());
  });
}

void TForm2::OKClick() {
  close();
}

void TForm2::done(int result) {
  // Closed first, then written: a write that fails (the error box tells) cannot keep the dialog open.
  QDialog::done(result);
  ShowingFailures([this] { QueryClose(); });
}

QString TForm2::SpeedText(int unit_ms) const {
  return QString::fromStdString(synthesis::SpeedText(unit_ms, form1_.Keying()));
}

void TForm2::showEvent(QShowEvent* event) {
  // The keying may have changed since the dialog was last open.
  TrackBar1->setToolTip(SpeedText(TrackBar1->value()));
  OK->setFocus();
  QDialog::showEvent(event);
}

}  // namespace ui
