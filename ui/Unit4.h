#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/Devices.h"
#include "synthesis/WaveBuilder.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace transmit {
class Transmitter;
struct Report;
}

namespace ui {

// The Sound Output dialog: the devices the beacon can be played through, the system default first, with the stored
// choice selected (a stored name that audio::IsOutputDeviceName refuses is shown but cannot be selected). OK stores
// the selected device as the Device setting; Cancel and the title bar store nothing. Test plays a two-second tone at
// the tone and volumes it was given through the device selected, stored or not, with PTT left alone, through the
// program's transmitter, which refuses it while a transmission is on.
// It is made afresh, with the devices listed afresh, each time it is opened: sound cards come and go.
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  // Hidden; ends with FormCreate. `tone`: the tone and the volumes Test plays at.
  TForm4(const std::vector<audio::OutputDevice>& devices, transmit::Transmitter& transmitter,
         const synthesis::SoundSettings& tone, QWidget* parent);
  // Cuts a test tone still playing off without waiting for the sound device.
  ~TForm4() override;

  QLabel* Label1;
  QListWidget* ListBox1;  // "description — name" shown, the name as the item's data (empty for the system default)
  QPushButton* Test;
  QLabel* TestResult;
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();
  void TestClick();

 private:
  QListWidgetItem* AddDevice(const QString& text, const QString& name);
  // The selected device's name, the system default's included.
  std::string SelectedDevice() const;
  void TestEnded(const std::string& device, const transmit::Report& report);
  void ShowTestResult(const QString& text);

  transmit::Transmitter& transmitter_;
  synthesis::SoundSettings tone_;
  std::optional<std::stop_source> test_;
  // Alive while the dialog is: the tone's answer, handed back to the windows' thread, finds out whether it still is.
  std::shared_ptr<void> open_ = std::make_shared<int>();
};

}  // namespace ui
