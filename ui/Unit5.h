#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "remote/Loggers.h"
#include "transmit/Ptt.h"
#include "transmit/Station.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace transmit {
class Transmitter;
struct Report;
}

namespace ui {

// The Transmitter dialog, a page for each: how PTT is keyed around each transmission, what says the channel is busy,
// and what keys the transmitter. PTT: the PTT type (NONE leaves it alone), the rig model from Hamlib's list, the
// rig's port and its serial speed for CAT, the PTT port for the types that key a line, and the lead and tail times.
// Busy input: its DCD type (NONE: the channel is not heard) and port. Keying: the tone through the sound output, or
// a serial port's line with the tone as a sidetone or not. Loggers: keying what contest and logging programs send
// over the keyer daemon's protocol (remote/Protocol.h), off by default, on 127.0.0.1 unless another address is typed,
// which the page warns of. Fields the type does not use are disabled, keep their
// values and are neither checked nor tested. OK stores them all, in one replace of the settings file; Cancel and the
// title bar store nothing. Test keys PTT for one second with the settings as they stand in the dialog, stored or
// not, through the program's transmitter, which refuses it while a transmission is on; the busy input's Test hears
// the channel through that input and the dialog's PTT settings, and shows its state at every change while the
// dialog is open. A change of what a test uses clears its result.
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
  QTabWidget* Pages;         // PTT, Busy input, Keying, Loggers
  QComboBox* DcdType;        // the type's name as each item's data
  QLineEdit* DcdPort;        // a device, a GPIO pin or a named pipe
  QPushButton* BusyTest;
  QLabel* BusyResult;        // "Channel clear", "Channel busy"...
  QComboBox* KeyType;        // the type's name as each item's data
  QLineEdit* KeyPort;        // the serial port whose line keys
  QCheckBox* Sidetone;       // the tone through the sound output beside what keys
  QCheckBox* Listen;         // key what loggers send
  QLineEdit* ListenAddress;  // [ADDRESS:]PORT
  QLabel* ListenWarning;     // shown while the address is not a loopback one
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();
  void TestClick();
  void BusyTestClick();

  // The settings as the dialog's fields hold them, those greyed out included: what OK stores.
  transmit::PttSettings Settings() const;
  // Those of them that the chosen type uses (transmit::PttInUse), and no serial speed for a rig reached as
  // host:port: what Test keys with.
  transmit::PttSettings UsedSettings() const;
  // The busy input and the keying as the fields hold them, those greyed out included.
  transmit::BusyInputSettings BusyInput() const;
  transmit::KeySettings Keying() const;
  // The loggers' choice as the fields hold it; throws remote::ListenError naming an address that does not parse.
  remote::ListenChoice Listening() const;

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
  void ShowBusyInput(const transmit::BusyInputSettings& busy);
  void ShowKeying(const transmit::KeySettings& key);
  void ShowListening(const remote::ListenChoice& choice);
  void ListeningChanged();
  void DcdTypeChanged();
  void KeyTypeChanged();
  void BusySettingsChanged();
  void BusyInputOpened(const transmit::Report& report);
  // The channel's state as the transmitter hears it, when it has changed.
  void ShowChannel();
  void ShowBusyResult(const QString& text);

  transmit::Transmitter& transmitter_;
  std::vector<transmit::RigModel> rigModels_;
  std::optional<std::stop_source> test_;
  QString rigListFailure_;
  // Changes of the tested fields so far, and as they stood when the test running began.
  unsigned edits_ = 0;
  unsigned testedEdits_ = 0;
  // Changes of the busy input's fields, and as they stood when it was opened for the test.
  unsigned busyEdits_ = 0;
  unsigned heardEdits_ = 0;
  bool busyOpening_ = false;
  QTimer* channelWatch_;  // polls the channel's changes while the test hears it
  std::optional<std::uint64_t> channelSeen_;
  // Alive while the dialog is: a test's answer, handed back to the windows' thread, finds out whether it still is.
  std::shared_ptr<void> open_ = std::make_shared<int>();
  // Opens the busy input on a thread of its own, since opening may wait for a rig; after open_, so that it is
  // joined before open_ goes.
  std::jthread busyOpen_;
};

}  // namespace ui
