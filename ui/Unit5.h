#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "transmit/Ptt.h"
#include "transmit/Station.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace transmit {
class Transmitter;
struct Report;
}

namespace ui {

// The Transmitter dialog: how PTT is keyed around each transmission. The PTT type (NONE leaves it alone), the rig
// model from Hamlib's list, the rig's port and its serial speed for CAT, the PTT port for the types that key a line,
// and the lead and tail times. Fields the type does not use are disabled, keep their values and are neither checked
// nor tested. OK stores them all, in one replace of the settings file; Cancel and the title bar store nothing. Test
// keys PTT for one second with the settings as they stand in the dialog, stored or not, through the program's
// transmitter, which refuses it while a transmission is on; a change of what it keys clears its result.
class TForm5 : public QDialog {
  Q_OBJECT

 public:
  TForm5(transmit::Transmitter& transmitter, QWidget* parent);  // hidden; ends with FormCreate
  // Stops a test still keying PTT (the transmitter releases it) without waiting for the rig.
  ~TForm5() override;

  QComboBox* PttType;          // the type's Hamlib name as each item's data
  QLineEdit* RigFilter;        // shows only the rig models whose text holds each of its words
  QListWidget* RigModel;       // the model number as each item's data
  QLineEdit* RigPort;          // a device, or host:port for a rigctld
  QComboBox* SerialSpeed;      // baud as each item's data, 0 for the rig's own default
  QLineEdit* PttPort;          // empty: the rig port
  QSpinBox* PttLead;           // ms
  QSpinBox* PttTail;           // ms
  QPushButton* Test;
  QLabel* TestResult;
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();
  void TestClick();

  // The settings as the dialog's fields hold them, those greyed out included: what OK stores.
  transmit::PttSettings Settings() const;
  // Those of them that the chosen type uses (transmit::PttInUse), and no serial speed for a rig reached as
  // host:port: what Test keys with.
  transmit::PttSettings UsedSettings() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Makes the dialog no larger than the screen leaves room for and moves it onto the screen.
  void KeepOnScreen();
  void ShowPttSettings(const transmit::PttSettings& ptt);
  void SelectRigModel(int number);
  // The chosen rig is reached as host:port, so has no serial speed.
  bool NetworkedRigChosen() const;
  void SelectSerialSpeed(int baud);
  void PttTypeChanged();
  void TestedSettingsChanged();
  void FilterRigModels(const QString& text);
  void TestEnded(const transmit::Report& report);
  void ShowTestResult(const QString& text);

  transmit::Transmitter& transmitter_;
  std::vector<transmit::RigModel> rigModels_;
  std::optional<std::stop_source> test_;
  QString rigListFailure_;
  // Changes of the tested fields so far, and as they stood when the test running began.
  unsigned edits_ = 0;
  unsigned testedEdits_ = 0;
  // Alive while the dialog is: a test's answer, handed back to the windows' thread, finds out whether it still is.
  std::shared_ptr<void> open_ = std::make_shared<int>();
};

}  // namespace ui
