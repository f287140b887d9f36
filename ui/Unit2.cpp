#include "ui/Unit2.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "ui/Application.h"
#include "ui/LengthLimitedEdit.h"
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

QSlider* NewSlider(int minimum, int maximum, QWidget* parent, const QRect& geometry) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(minimum, maximum);
  slider->setTickPosition(QSlider::NoTicks);
  slider->setGeometry(geometry);
  return slider;
}

}  // namespace

TForm2::TForm2(TForm1& form1) : QDialog(&form1, kDialogFlags), form1_(form1) {
  setWindowTitle("Configure");
  setFixedSize(180, 298);
  setFont(WindowFont());

  GroupBox1 = new QGroupBox("Tone", this);
  GroupBox1->setGeometry(16, 12, 149, 113);
  // The tone field lies on the dialog itself, over the group box.
  SpinEdit1 = new SpinEdit(500, 1200, this);
  SpinEdit1->setGeometry(28, 32, 65, 22);
  Label1 = new QLabel("Hz", GroupBox1);
  Label1->setGeometry(84, 24, 25, 17);
  Label8 = NewLabel("Volume", GroupBox1, 52, 72);
  TrackBar2 = NewSlider(0, 32767, GroupBox1, {6, 56, 125, 15});
  Label6 = NewLabel("L", GroupBox1, 132, 60);
  TrackBar3 = NewSlider(0, 32767, GroupBox1, {6, 84, 125, 15});
  Label7 = NewLabel("R", GroupBox1, 132, 88);

  GroupBox3 = new QGroupBox("Speed (approx wpm)", this);
  GroupBox3->setGeometry(16, 136, 149, 57);
  TrackBar1 = NewSlider(55, 110, GroupBox3, {6, 16, 129, 15});
  Label3 = NewLabel("20", GroupBox3, 12, 36);
  Label4 = NewLabel("12", GroupBox3, 68, 36);
  Label5 = NewLabel("5", GroupBox3, 124, 36);

  GroupBox2 = new QGroupBox("Interval", this);
  GroupBox2->setGeometry(16, 200, 149, 57);
  SpinEdit2 = new SpinEdit(1, 180, GroupBox2);
  SpinEdit2->setGeometry(12, 20, 65, 22);
  Label2 = new QLabel("Mins", GroupBox2);
  Label2->setGeometry(88, 24, 25, 17);

  OK = new QPushButton("OK", this);
  OK->setGeometry(48, 264, 75, 25);
  connect(OK, &QPushButton::clicked, this, &TForm2::OKClick);

  setTabOrder(OK, SpinEdit1);
  setTabOrder(SpinEdit1, TrackBar2);
  setTabOrder(TrackBar2, TrackBar3);
  setTabOrder(TrackBar3, SpinEdit2);
  setTabOrder(SpinEdit2, TrackBar1);

  FormCreate();
}

void TForm2::FormCreate() {
  const settings::IniFile ini(settings::SettingsPath());
  SpinEdit1->SetValue(ini.ReadInteger(settings::kSection, settings::kTone, settings::kDefaultTone));
  TrackBar2->setValue(ini.ReadInteger(settings::kSection, settings::kLeftChannel, settings::kDefaultLeftChannel));
  TrackBar3->setValue(ini.ReadInteger(settings::kSection, settings::kRightChannel, settings::kDefaultRightChannel));
  TrackBar1->setValue(ini.ReadInteger(settings::kSection, settings::kSpeed, settings::kDefaultSpeed));
  SpinEdit2->SetValue(ini.ReadInteger(settings::kSection, settings::kInterval, settings::kDefaultInterval));
  form1_.Edit1->setText(QString::fromStdString(ini.ReadString(settings::kSection, settings::kLastText, "")));
}

void TForm2::QueryClose() {
  // A value still being typed when the dialog is closed from its title bar has not been pulled into range by a
  // focus change; it is here, so that an interval of 0 or less cannot be stored and stop the beacon for good.
  SpinEdit1->PullIntoRange();
  SpinEdit2->PullIntoRange();
  settings::IniFile ini(settings::SettingsPath());
  ini.WriteInteger(settings::kSection, settings::kTone, SpinEdit1->Value());
  ini.WriteInteger(settings::kSection, settings::kLeftChannel, TrackBar2->value());
  ini.WriteInteger(settings::kSection, settings::kRightChannel, TrackBar3->value());
  ini.WriteInteger(settings::kSection, settings::kSpeed, TrackBar1->value());
  ini.WriteInteger(settings::kSection, settings::kInterval, SpinEdit2->Value());
}

void TForm2::OKClick() {
  close();
}

void TForm2::done(int result) {
  // Closed first, then written: a write that fails (the error box tells) cannot keep the dialog open.
  QDialog::done(result);
  ShowingFailures([this] { QueryClose(); });
}

void TForm2::showEvent(QShowEvent* event) {
  OK->setFocus();
  QDialog::showEvent(event);
}

}  // namespace ui
