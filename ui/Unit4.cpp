#include "ui/Unit4.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "audio/Playback.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/WindowStyle.h"

namespace ui {

TForm4::TForm4(const std::vector<audio::OutputDevice>& devices, QWidget* parent) : QDialog(parent, kDialogFlags) {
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

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OK = buttons->button(QDialogButtonBox::Ok);
  Cancel = buttons->button(QDialogButtonBox::Cancel);
  ConnectHandler(OK, &QPushButton::clicked, this, &TForm4::OKClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  setObjectName("Form4");
  NameControl(*Label1, "Label1", "");
  NameControl(*ListBox1, "ListBox1", "The sound outputs Keyquill can play through", "Sound output");
  NameControl(*OK, "OK", "Play through the output selected from now on");
  NameControl(*Cancel, "Cancel", "Close without changing the output");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(ListBox1);
  layout->addWidget(buttons);

  FormCreate();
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

QListWidgetItem* TForm4::AddDevice(const QString& text, const QString& name) {
  auto* item = new QListWidgetItem(text, ListBox1);
  item->setData(Qt::UserRole, name);
  item->setToolTip(name.isEmpty() ? QString(audio::kDefaultDevice) : name);
  return item;
}

}  // namespace ui
