#include "ui/Unit4.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>
#include <memory>
#include <string>

#include "audio/Playback.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"
#include "ui/Application.h"
#include "ui/WhileOpen.h"
#include "ui/Controls.h"
#include "ui/WindowStyle.h"

namespace ui {
namespace {

constexpr std::int32_t kTestTone_ms = 2000;

}  // namespace

TForm4::TForm4(const std::vector<audio::OutputDevice>& devices, transmit::Transmitter& transmitter,
               const synthesis::SoundSettings& tone, QWidget* parent)
    : QDialog(parent, kDialogFlags), transmitter_(transmitter), tone_(tone) {
  setWindowTitle("Sound Output");
  setFont(WindowFont());
  // Wide enough for a card's description beside its name, "HDA Intel PCH, ALC892 Analog, Front output / input —
  // front:CARD=PCH,DEV=0"; a longer one scrolls.
  resize(480, 220);

  Label1 = new QLabel("Play the sound through:", this);
  ListBox1 = new QListWidget(this);
  for (const audio::OutputDevice& device : devices) {
    const QString name = QString::fromStdString(device.name);
    // Each beside the name that keyquill-beacon --device and the settings file take. The system default is stored
    // as no choice at all, which is what a missing Device means.
    AddDevice(device.description.empty() ? name : QString::fromStdString(device.description) + " — " + name,
              device.name == audio::kDefaultDevice ? QString() : name);
  }

  Test = new QPushButton("&Test", this);
  TestResult = new QLabel(this);
  TestResult->setWordWrap(true);
  TestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OK = buttons->button(QDialogButtonBox::Ok);
  Cancel = buttons->button(QDialogButtonBox::Cancel);
  ConnectHandler(Test, &QPushButton::clicked, this, &TForm4::TestClick);
  ConnectHandler(OK, &QPushButton::clicked, this, &TForm4::OKClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  setObjectName("Form4");
  NameControl(*Label1, "Label1", "");
  NameControl(*ListBox1, "ListBox1", "The sound outputs Keyquill can play through", "Sound output");
  NameControl(*Test, "Test", "Play a two-second tone through the output selected, at the tone and volumes set",
              "Test the output");
  NameControl(*TestResult, "TestResult", "", "Output test result");
  ShowTestResult("Test plays a two-second tone at the tone and volumes set in Configure.");
  NameControl(*OK, "OK", "Play through the output selected from now on");
  NameControl(*Cancel, "Cancel", "Close without changing the output");

  auto* test = new QHBoxLayout;
  test->addWidget(Test, 0, Qt::AlignTop);
  test->addWidget(TestResult, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(ListBox1);
  layout->addLayout(test);
  layout->addWidget(buttons);

  FormCreate();
}

TForm4::~TForm4() {
  if (test_) test_->request_stop();
}

void TForm4::FormCreate() {
  QString stored = QString::fromStdString(
      settings::Read(settings::IniFile(settings::SettingsPath()), settings::kDevice));
  if (stored == audio::kDefaultDevice) stored.clear();
  for (int row = 0; row < ListBox1->count(); ++row) {
    if (ListBox1->item(row)->data(Qt::UserRole).toString() == stored) {
      ListBox1->setCurrentRow(row);
      return;
    }
  }
  // A name that is no output's (a settings file from elsewhere may hold an ALSA definition) is shown but cannot be
  // chosen; the system default is selected in its place, for OK to store.
  if (!audio::IsOutputDeviceName(stored.toStdString())) {
    AddDevice(stored + " (not a sound output)", stored)->setFlags(Qt::NoItemFlags);
    ListBox1->setCurrentRow(0);
    return;
  }
  // A card that has been unplugged stays the choice until another is made: the user is shown it, and the beacon
  // says it cannot play rather than playing somewhere else.
  AddDevice(stored + " (not present)", stored);
  ListBox1->setCurrentRow(ListBox1->count() - 1);
}

void TForm4::OKClick() {
  // FormCreate leaves a device selected, and the list lets none be taken away.
  const std::string chosen = ListBox1->currentItem()->data(Qt::UserRole).toString().toStdString();
  // Closed first, then written: a write that fails (the error box tells) cannot keep the dialog open.
  accept();
  ShowingFailures([&chosen] {
    settings::IniFile ini(settings::SettingsPath());
    settings::Write(ini, settings::kDevice, chosen);
  });
}

void TForm4::TestClick() {
  if (test_) return;
  // The selected output as the beacon would play through it, with nothing keyed: only the sound is tested.
  transmit::Station station;
  station.device = SelectedDevice();
  synthesis::Sound tone = synthesis::BuildMarkedTone(tone_, kTestTone_ms);
  test_.emplace();
  Test->setEnabled(false);
  ShowTestResult("Playing a two-second tone...");
  // On the transmitter's thread, so that the dialog is redrawn and can be closed while the tone plays; the answer
  // comes back through the event loop, to this dialog if it is still open.
  transmitter_.StartSending(station, std::move(tone), {}, test_->get_token(),
                            WhileOpen(open_, [this, device = station.device](const transmit::Report& report) {
                              TestEnded(device, report);
                            }));
}

void TForm4::TestEnded(const std::string& device, const transmit::Report& report) {
  test_.reset();
  switch (report.ending) {
    case transmit::Report::Ending::Sent:
      ShowTestResult(QString("A two-second tone was played through %1.").arg(QString::fromStdString(device)));
      break;
    case transmit::Report::Ending::Busy:
      ShowTestResult("The tone was not played: a transmission is on the air.");
      break;
    default:
      ShowTestResult(QString("The tone was not played: %1").arg(QString::fromStdString(report.message)));
      break;
  }
  Test->setEnabled(true);
}

void TForm4::ShowTestResult(const QString& text) {
  TestResult->setText(text);
  // Read out after the line's name; selectable, so that the system's reason can be copied.
  TestResult->setAccessibleDescription(text);
}

std::string TForm4::SelectedDevice() const {
  // FormCreate leaves a device selected, and the list lets none be taken away.
  const std::string name = ListBox1->currentItem()->data(Qt::UserRole).toString().toStdString();
  return name.empty() ? audio::kDefaultDevice : name;
}

QListWidgetItem* TForm4::AddDevice(const QString& text, const QString& name) {
  auto* item = new QListWidgetItem(text, ListBox1);
  item->setData(Qt::UserRole, name);
  item->setToolTip(name.isEmpty() ? QString(audio::kDefaultDevice) : name);
  return item;
}

}  // namespace ui
