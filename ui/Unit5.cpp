#include "ui/Unit5.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsTable.h"
#include "transmit/BusyInput.h"
#include "transmit/Ptt.h"
#include "transmit/TransmitError.h"
#include "transmit/Transmitter.h"
#include "ui/Application.h"
#include "ui/WhileOpen.h"
#include "ui/Controls.h"
#include "ui/WindowStyle.h"

namespace ui {
namespace {

using transmit::PttType;

// Each type with what it keys, and what its PTT port is, for the placeholder of that field.
struct PttTypeChoice {
  PttType type;
  const char* keys;
  const char* pttPort;
};
constexpr PttTypeChoice kPttTypes[] = {
    {PttType::None, "no PTT: VOX, or a transmitter keyed by other means", ""},
    {PttType::Rig, "a CAT command to the rig", ""},
    {PttType::Rts, "the RTS line of a serial port", "a serial port, such as /dev/ttyUSB0"},
    {PttType::Dtr, "the DTR line of a serial port", "a serial port, such as /dev/ttyUSB0"},
    {PttType::Cm108, "the GPIO of a CM108 USB sound interface", "a hidraw device, such as /dev/hidraw0"},
    {PttType::Gpio, "a GPIO pin, high to transmit", "the GPIO pin's number"},
    {PttType::GpioN, "a GPIO pin, low to transmit", "the GPIO pin's number"},
    {PttType::Parallel, "a parallel port's data lines", "a parallel port, such as /dev/parport0"},
};

// Each busy input with what it hears, in the order of settings::kDcdTypeNames, and what its port is.
struct DcdTypeChoice {
  transmit::DcdType type;
  const char* hears;
  const char* dcdPort;
};
constexpr DcdTypeChoice kDcdTypes[] = {
    {transmit::DcdType::None, "the channel is not heard: keyed blind", ""},
    {transmit::DcdType::Rig, "the rig's squelch through CAT", ""},
    {transmit::DcdType::Dsr, "the DSR line of a serial port", "a serial port, such as /dev/ttyUSB0"},
    {transmit::DcdType::Cts, "the CTS line of a serial port", "a serial port, such as /dev/ttyUSB0"},
    {transmit::DcdType::Cd, "the CD line of a serial port", "a serial port, such as /dev/ttyUSB0"},
    {transmit::DcdType::Cm108, "an input pin of a CM108 USB sound interface", "a hidraw device, such as /dev/hidraw0"},
    {transmit::DcdType::Gpio, "a GPIO pin, high when busy", "the GPIO pin's number"},
    {transmit::DcdType::GpioN, "a GPIO pin, low when busy", "the GPIO pin's number"},
    {transmit::DcdType::Parallel, "a parallel port's line", "a parallel port, such as /dev/parport0"},
    {transmit::DcdType::Pipe, "a named pipe that another program writes 1 and 0 lines to",
     "the pipe's path, such as /run/keyquill/busy"},
};
static_assert(std::size(kDcdTypes) == settings::kDcdTypeNames.size());

// What each key type keys, by its name: the combo offers every name settings::kKeyTypeNames has.
struct KeyTypeChoice {
  std::string_view name;
  const char* keys;
};
constexpr KeyTypeChoice kKeyTypes[] = {
    {"SOUND", "the tone through the sound output"},
    {"DTR", "the DTR line of a serial port"},
    {"RTS", "the RTS line of a serial port"},
    {"RIG", "the rig's own keyer through CAT"},
};

bool KeysALine(transmit::KeyType type) { return type == transmit::KeyType::Dtr || type == transmit::KeyType::Rts; }

constexpr int kSerialSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The fewest rigs the list shows, where the screen leaves it no room for more: enough to see where a search has led.
constexpr int kFewestRigRows = 4;
constexpr std::chrono::seconds kTestHold{1};
constexpr const char* kNotTested = "Not tested yet";
// Often enough that a change of the channel shows as it happens; the channel itself is read every 20 ms.
constexpr std::chrono::milliseconds kChannelPoll{50};

QString RigModelText(const transmit::RigModel& model) {
  // The number is the one rigctl's -m takes.
  return QString("%1 %2 (%3)")
      .arg(QString::fromStdString(model.maker), QString::fromStdString(model.model))
      .arg(model.number);
}

QSpinBox* NewDelayField(const settings::NumberSetting& delay, QWidget* parent) {
  auto* field = new QSpinBox(parent);
  field->setRange(delay.minimum, delay.maximum);
  field->setSingleStep(50);
  field->setSuffix(" ms");
  return field;
}

}  // namespace

TForm5::TForm5(transmit::Transmitter& transmitter, QWidget* parent)
    : QDialog(parent, kDialogFlags), transmitter_(transmitter) {
  setWindowTitle("Transmitter");
  setFont(WindowFont());

  PttType = new QComboBox(this);
  for (const PttTypeChoice& choice : kPttTypes) {
    const QString name = QString::fromUtf8(transmit::PttTypeName(choice.type));
    PttType->addItem(name + " - " + choice.keys, name);
  }
  RigFilter = new QLineEdit(this);
  RigFilter->setPlaceholderText("Search: maker, model or number");
  RigFilter->setClearButtonEnabled(true);
  RigModel = new QListWidget(this);
  QString rigListFailure;
  try {
    rigModels_ = transmitter_.RigModels();
  } catch (const transmit::TransmitError& error) {
    rigListFailure = QString::fromStdString(error.what());
  }
  for (const transmit::RigModel& model : rigModels_) {
    auto* item = new QListWidgetItem(RigModelText(model), RigModel);
    item->setData(Qt::UserRole, model.number);
  }
  RigPort = new QLineEdit(this);
  RigPort->setPlaceholderText("a device such as /dev/ttyUSB0, or host:port");
  SerialSpeed = new QComboBox(this);
  SerialSpeed->addItem("the rig's default", 0);
  for (const int baud : kSerialSpeeds) SerialSpeed->addItem(QString::number(baud), baud);
  PttPort = new QLineEdit(this);
  PttLead = NewDelayField(settings::kPttLead, this);
  PttTail = NewDelayField(settings::kPttTail, this);
  Test = new QPushButton("&Test", this);
  TestResult = new QLabel(this);
  TestResult->setWordWrap(true);
  TestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);

  DcdType = new QComboBox(this);
  for (const DcdTypeChoice& choice : kDcdTypes) {
    const QString name = QString::fromUtf8(transmit::DcdTypeName(choice.type));
    DcdType->addItem(name + " - " + choice.hears, name);
  }
  DcdPort = new QLineEdit(this);
  BusyTest = new QPushButton("T&est", this);
  BusyResult = new QLabel(this);
  BusyResult->setWordWrap(true);
  BusyResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  channelWatch_ = new QTimer(this);
  channelWatch_->setInterval(kChannelPoll);
  KeyType = new QComboBox(this);
  for (const std::string_view typeName : settings::kKeyTypeNames) {
    const QString name = QString::fromUtf8(typeName.data(), static_cast<qsizetype>(typeName.size()));
    const auto* choice = std::ranges::find(kKeyTypes, typeName, &KeyTypeChoice::name);
    KeyType->addItem(choice != std::end(kKeyTypes) ? name + " - " + choice->keys : name, name);
  }
  KeyPort = new QLineEdit(this);
  KeyPort->setPlaceholderText("a serial port, such as /dev/ttyUSB0");
  Sidetone = new QCheckBox("S&idetone: the tone through the sound output as well", this);
  Listen = new QCheckBox("Listen for lo&ggers: key what contest and logging programs send", this);
  ListenAddress = new QLineEdit(this);
  ListenAddress->setPlaceholderText("[ADDRESS:]PORT, such as 127.0.0.1:6789");
  ListenWarning = new QLabel("Not the loopback address alone: anyone on that network can key the transmitter.", this);
  ListenWarning->setWordWrap(true);
  ListenWarning->setStyleSheet("color: #b00000");

  setObjectName("Form5");
  NameControl(*PttType, "PttType", "How the transmitter is keyed; NONE leaves it alone", "PTT type");
  NameControl(*RigFilter, "RigFilter", "Shows only the rig models holding each word typed", "Search rig models");
  NameControl(*RigModel, "RigModel", "The radio, from Hamlib's list: maker, model and Hamlib's number", "Rig model");
  NameControl(*RigPort, "RigPort", "The radio's port: a device such as /dev/ttyUSB0, or host:port", "Rig port");
  NameControl(*SerialSpeed, "SerialSpeed", "The serial port's speed in baud", "Serial speed");
  NameControl(*PttPort, "PttPort", "The port keyed, where it is not the rig port", "PTT port");
  NameControl(*PttLead, "PttLead", "How long PTT is keyed before the sound starts", "Lead, milliseconds");
  NameControl(*PttTail, "PttTail", "How long PTT stays keyed after the sound has been heard", "Tail, milliseconds");
  NameControl(*Test, "Test", "Key PTT for one second with the settings shown", "Test PTT");
  NameControl(*TestResult, "TestResult", "", "PTT test result");
  NameControl(*DcdType, "DcdType", "What says the channel is busy; NONE keys blind", "DCD type");
  NameControl(*DcdPort, "DcdPort", "The busy input's port: a device, a GPIO pin's number or a named pipe", "DCD port");
  NameControl(*BusyTest, "BusyTest", "Hear the channel through the busy input shown, and show its state as it changes",
              "Test busy input");
  NameControl(*BusyResult, "BusyResult", "", "Busy input test result");
  NameControl(*KeyType, "KeyType", "What keys the transmitter: the tone, or a serial port's line", "Key type");
  NameControl(*KeyPort, "KeyPort", "The serial port whose DTR or RTS line keys the transmitter", "Key port");
  NameControl(*Sidetone, "Sidetone", "Play the tone through the sound output while a line keys");
  NameControl(*Listen, "Listen",
              "Key the texts that loggers such as Tlf and CQRLog send over UDP, as to the keyer daemon cwdaemon");
  NameControl(*ListenAddress, "ListenAddress",
              "Where loggers send to: a port on 127.0.0.1, or ADDRESS:PORT; another address lets that network key",
              "Listen on");
  NameControl(*ListenWarning, "ListenWarning", "", "Listen warning");
  ShowBusyResult(kNotTested);
  rigListFailure_ = rigListFailure;
  ShowTestResult(rigListFailure.isEmpty() ? QString(kNotTested) : rigListFailure);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OK = buttons->button(QDialogButtonBox::Ok);
  Cancel = buttons->button(QDialogButtonBox::Cancel);
  NameControl(*OK, "OK", "Store these settings for every transmission from now on");
  NameControl(*Cancel, "Cancel", "Close without changing the settings");

  ConnectHandler(PttType, &QComboBox::currentIndexChanged, this, &TForm5::PttTypeChanged);
  ConnectHandler(RigFilter, &QLineEdit::textChanged, this, &TForm5::FilterRigModels);
  ConnectHandler(RigModel, &QListWidget::currentRowChanged, this, &TForm5::PttTypeChanged);
  ConnectHandler(Test, &QPushButton::clicked, this, &TForm5::TestClick);
  ConnectHandler(DcdType, &QComboBox::currentIndexChanged, this, &TForm5::DcdTypeChanged);
  ConnectHandler(BusyTest, &QPushButton::clicked, this, &TForm5::BusyTestClick);
  ConnectHandler(channelWatch_, &QTimer::timeout, this, &TForm5::ShowChannel);
  ConnectHandler(KeyType, &QComboBox::currentIndexChanged, this, &TForm5::KeyTypeChanged);
  ConnectHandler(Listen, &QCheckBox::toggled, this, &TForm5::ListeningChanged);
  ConnectHandler(ListenAddress, &QLineEdit::textChanged, this, &TForm5::ListeningChanged);
  ConnectHandler(OK, &QPushButton::clicked, this, &TForm5::OKClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* delays = new QHBoxLayout;
  delays->addWidget(PttLead);
  auto* tailLabel = new QLabel("T&ail:", this);
  tailLabel->setBuddy(PttTail);
  delays->addWidget(tailLabel);
  delays->addWidget(PttTail);
  delays->addStretch();
  auto* test = new QHBoxLayout;
  test->addWidget(Test, 0, Qt::AlignTop);
  test->addWidget(TestResult, 1);

  auto* form = new QFormLayout;
  form->addRow("&PTT type:", PttType);
  form->addRow("Rig &model:", RigFilter);
  form->addRow("", RigModel);
  form->addRow("&Rig port:", RigPort);
  form->addRow("Serial &speed:", SerialSpeed);
  form->addRow("PTT p&ort:", PttPort);
  auto* leadLabel = new QLabel("&Lead:", this);
  leadLabel->setBuddy(PttLead);
  form->addRow(leadLabel, delays);
  auto* pttPage = new QWidget(this);
  auto* pttLayout = new QVBoxLayout(pttPage);
  pttLayout->addLayout(form);
  pttLayout->addLayout(test);

  auto* busyPage = new QWidget(this);
  auto* busyForm = new QFormLayout;
  busyForm->addRow("D&CD type:", DcdType);
  busyForm->addRow("DC&D port:", DcdPort);
  auto* busyTest = new QHBoxLayout;
  busyTest->addWidget(BusyTest, 0, Qt::AlignTop);
  busyTest->addWidget(BusyResult, 1);
  auto* busyNote = new QLabel("With a busy input nothing is keyed while the channel is busy; the Schedule dialog says "
                              "how long it must have been clear, and can identify after activity on it.",
                              busyPage);
  busyNote->setWordWrap(true);
  auto* busyLayout = new QVBoxLayout(busyPage);
  busyLayout->addLayout(busyForm);
  busyLayout->addLayout(busyTest);
  busyLayout->addWidget(busyNote);
  busyLayout->addStretch();

  auto* keyingPage = new QWidget(this);
  auto* keyingForm = new QFormLayout;
  keyingForm->addRow("&Key type:", KeyType);
  keyingForm->addRow("Ke&y port:", KeyPort);
  keyingForm->addRow(Sidetone);
  auto* keyingLayout = new QVBoxLayout(keyingPage);
  keyingLayout->addLayout(keyingForm);
  keyingLayout->addStretch();

  auto* loggersPage = new QWidget(this);
  auto* loggersForm = new QFormLayout;
  loggersForm->addRow(Listen);
  loggersForm->addRow("Listen o&n:", ListenAddress);
  auto* loggersNote = new QLabel("Loggers' texts are keyed through this transmitter beside the identification, at "
                                 "the speed and tone of the Configure dialog until a logger sets its own.",
                                 loggersPage);
  loggersNote->setWordWrap(true);
  auto* loggersLayout = new QVBoxLayout(loggersPage);
  loggersLayout->addLayout(loggersForm);
  loggersLayout->addWidget(ListenWarning);
  loggersLayout->addWidget(loggersNote);
  loggersLayout->addStretch();

  Pages = new QTabWidget(this);
  Pages->addTab(pttPage, "PTT");
  Pages->addTab(busyPage, "Busy input");
  Pages->addTab(keyingPage, "Keying");
  Pages->addTab(loggersPage, "Loggers");
  NameControl(*Pages, "Pages", "PTT, the busy input, the keying and the loggers", "Transmitter settings");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages);
  layout->addWidget(buttons);
  // The rig list is what gives way where the screen is short of room; at its size hint it shows a dozen rigs.
  const int rowHeight = RigModel->sizeHintForRow(0) > 0 ? RigModel->sizeHintForRow(0) : fontMetrics().height();
  RigModel->setMinimumHeight(kFewestRigRows * rowHeight + 2 * RigModel->frameWidth());
  resize(460, sizeHint().height());

  FormCreate();
  // A result said of other settings than those shown would mislead: a change of what the test keys clears it. Once
  // the stored settings are shown, so that what FormCreate says stays.
  ConnectHandler(PttType, &QComboBox::currentIndexChanged, this, &TForm5::TestedSettingsChanged);
  ConnectHandler(RigModel, &QListWidget::currentRowChanged, this, &TForm5::TestedSettingsChanged);
  ConnectHandler(RigPort, &QLineEdit::textChanged, this, &TForm5::TestedSettingsChanged);
  ConnectHandler(SerialSpeed, &QComboBox::currentIndexChanged, this, &TForm5::TestedSettingsChanged);
  ConnectHandler(PttPort, &QLineEdit::textChanged, this, &TForm5::TestedSettingsChanged);
  // The busy input is heard with the PTT settings (RIG reads the rig's squelch, CD may share the PTT port's cable).
  ConnectHandler(DcdType, &QComboBox::currentIndexChanged, this, &TForm5::BusySettingsChanged);
  ConnectHandler(DcdPort, &QLineEdit::textChanged, this, &TForm5::BusySettingsChanged);
  ConnectHandler(PttType, &QComboBox::currentIndexChanged, this, &TForm5::BusySettingsChanged);
  ConnectHandler(RigModel, &QListWidget::currentRowChanged, this, &TForm5::BusySettingsChanged);
  ConnectHandler(RigPort, &QLineEdit::textChanged, this, &TForm5::BusySettingsChanged);
  ConnectHandler(PttPort, &QLineEdit::textChanged, this, &TForm5::BusySettingsChanged);
}

void TForm5::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Before the window is mapped: it appears where it stays.
  KeepOnScreen();
}

// A small screen, or one at a large scale (1280 x 800 pixels at twice the scale leave 640 x 400), has less room than
// the dialog asks for: OK and Cancel would lie below the screen's edge, out of reach. The window manager's frame is
// known once a window has been shown; until then the main window's, around which this one opens, stands for it.
void TForm5::KeepOnScreen() {
  const QRect available = screen()->availableGeometry();
  const QWidget* framed = frameGeometry() != geometry() || parentWidget() == nullptr ? this : parentWidget()->window();
  const QSize frame = framed->frameGeometry().size() - framed->size();
  resize(size().boundedTo(available.size() - frame).expandedTo(minimumSize()));
  const QSize outer = size() + frame;
  move(std::clamp(pos().x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width())),
       std::clamp(pos().y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height())));
  if (RigModel->currentItem() != nullptr) RigModel->scrollToItem(RigModel->currentItem());
}

TForm5::~TForm5() {
  if (test_) test_->request_stop();
}

void TForm5::FormCreate() {
  try {
    const transmit::StationReading reading = transmit::ReadStation(settings::IniFile(settings::SettingsPath()));
    ShowPttSettings(reading.station.ptt);
    ShowBusyInput(reading.station.busy);
    ShowKeying(reading.station.key);
    if (!reading.warnings.empty()) ShowTestResult(QString::fromStdString(reading.warnings.front()));
  } catch (const transmit::TransmitError& error) {
    // Settings that cannot be read (a PttType of no known name) are said, and the dialog opens on PTT off, no busy
    // input and the tone, so that OK can put them right.
    ShowErrorBox(error.what());
    ShowPttSettings({});
    ShowBusyInput({});
    ShowKeying({});
  }
  try {
    ShowListening(remote::ReadListenChoice(settings::IniFile(settings::SettingsPath())));
  } catch (const remote::ListenError& error) {
    // The same for an address that does not parse: said, and the page opens on not listening, on 127.0.0.1.
    ShowErrorBox(error.what());
    ShowListening({});
  }
}

void TForm5::ShowPttSettings(const transmit::PttSettings& ptt) {
  PttType->setCurrentIndex(PttType->findData(QString::fromUtf8(transmit::PttTypeName(ptt.type))));
  SelectRigModel(ptt.rigModel);
  RigPort->setText(QString::fromStdString(ptt.rigPort));
  SelectSerialSpeed(ptt.serialSpeed);
  PttPort->setText(QString::fromStdString(ptt.pttPort));
  PttLead->setValue(ptt.lead_ms);
  PttTail->setValue(ptt.tail_ms);
  // RTS and DTR without a PTT port key the rig port's line: the field of the port keyed shows it.
  if ((ptt.type == PttType::Rts || ptt.type == PttType::Dtr) && ptt.pttPort.empty())
    PttPort->setText(QString::fromStdString(ptt.rigPort));
  PttTypeChanged();
}

void TForm5::ShowBusyInput(const transmit::BusyInputSettings& busy) {
  DcdType->setCurrentIndex(DcdType->findData(QString::fromUtf8(transmit::DcdTypeName(busy.type))));
  DcdPort->setText(QString::fromStdString(busy.port));
  DcdTypeChanged();
}

void TForm5::ShowKeying(const transmit::KeySettings& key) {
  KeyType->setCurrentIndex(KeyType->findData(QString::fromUtf8(transmit::KeyTypeName(key.type))));
  KeyPort->setText(QString::fromStdString(key.port));
  Sidetone->setChecked(key.sidetone);
  KeyTypeChanged();
}

void TForm5::ShowListening(const remote::ListenChoice& choice) {
  Listen->setChecked(choice.on);
  ListenAddress->setText(QString::fromStdString(remote::PeerName({choice.endpoint.address, choice.endpoint.port})));
  ListeningChanged();
}

void TForm5::ListeningChanged() {
  ListenAddress->setEnabled(Listen->isChecked());
  // Said while it is being typed: an address that parses and is no loopback one lets the network key.
  bool open = false;
  try {
    open = !remote::IsLoopback(remote::ParseEndpoint(ListenAddress->text().trimmed().toStdString()).address);
  } catch (const remote::ListenError&) {
  }
  ListenWarning->setVisible(Listen->isChecked() && open);
}

remote::ListenChoice TForm5::Listening() const {
  try {
    return {Listen->isChecked(), remote::ParseEndpoint(ListenAddress->text().trimmed().toStdString())};
  } catch (const remote::ListenError& error) {
    throw remote::ListenError(std::string("Listen for loggers: ") + error.what());
  }
}

void TForm5::SelectRigModel(int number) {
  for (int row = 0; row < RigModel->count(); ++row) {
    if (RigModel->item(row)->data(Qt::UserRole).toInt() == number) {
      RigModel->setCurrentRow(row);
      RigModel->scrollToItem(RigModel->currentItem(), QAbstractItemView::PositionAtCenter);
      return;
    }
  }
  // A model this Hamlib does not know (one from a newer Hamlib, say) stays the choice until another is made.
  if (number != 0) {
    auto* item = new QListWidgetItem(QString("Model %1 (not known to this Hamlib)").arg(number), RigModel);
    item->setData(Qt::UserRole, number);
    RigModel->setCurrentItem(item);
  }
}

void TForm5::SelectSerialSpeed(int baud) {
  if (SerialSpeed->findData(baud) < 0) SerialSpeed->addItem(QString::number(baud), baud);
  SerialSpeed->setCurrentIndex(SerialSpeed->findData(baud));
}

transmit::PttSettings TForm5::Settings() const {
  transmit::PttSettings ptt;
  ptt.type = *transmit::ParsePttType(PttType->currentData().toString().toStdString());
  // No model chosen is 0, which RIG refuses and the other types take for a rig that only has its PTT line keyed.
  ptt.rigModel = RigModel->currentItem() ? RigModel->currentItem()->data(Qt::UserRole).toInt() : 0;
  ptt.rigPort = RigPort->text().trimmed().toStdString();
  ptt.serialSpeed = SerialSpeed->currentData().toInt();
  ptt.pttPort = PttPort->text().trimmed().toStdString();
  ptt.lead_ms = PttLead->value();
  ptt.tail_ms = PttTail->value();
  return ptt;
}

transmit::BusyInputSettings TForm5::BusyInput() const {
  return {*transmit::ParseDcdType(DcdType->currentData().toString().toStdString()),
          DcdPort->text().trimmed().toStdString()};
}

transmit::KeySettings TForm5::Keying() const {
  return {*transmit::ParseKeyType(KeyType->currentData().toString().toStdString()),
          KeyPort->text().trimmed().toStdString(), Sidetone->isChecked()};
}

transmit::PttSettings TForm5::UsedSettings() const {
  transmit::PttSettings used = transmit::PttInUse(Settings());
  if (NetworkedRigChosen()) used.serialSpeed = 0;
  return used;
}

void TForm5::PttTypeChanged() {
  // Fields that mean nothing for the chosen type are disabled but keep their values, so that switching the type
  // back and forth loses nothing.
  const auto& choice = kPttTypes[std::max(PttType->currentIndex(), 0)];
  const bool keyed = choice.type != PttType::None;
  // Only CAT talks to a rig; the other types key a line of their own port (transmit::PttInUse), through the rig's
  // port itself for CAT.
  const bool rig = choice.type == PttType::Rig;
  for (QWidget* field : {static_cast<QWidget*>(RigFilter), static_cast<QWidget*>(RigModel),
                         static_cast<QWidget*>(RigPort)}) {
    field->setEnabled(rig);
  }
  SerialSpeed->setEnabled(rig && !NetworkedRigChosen());
  PttPort->setEnabled(keyed && !rig);
  PttPort->setPlaceholderText(choice.pttPort);
  PttLead->setEnabled(keyed);
  PttTail->setEnabled(keyed);
  Test->setEnabled(keyed && !test_);
}

void TForm5::DcdTypeChanged() {
  const DcdTypeChoice& choice = kDcdTypes[std::max(DcdType->currentIndex(), 0)];
  // NONE hears nothing; RIG reads the rig of the PTT page.
  DcdPort->setEnabled(choice.type != transmit::DcdType::None && choice.type != transmit::DcdType::Rig);
  DcdPort->setPlaceholderText(choice.dcdPort);
  BusyTest->setEnabled(choice.type != transmit::DcdType::None && !busyOpening_);
}

void TForm5::KeyTypeChanged() {
  const transmit::KeyType type = Keying().type;
  KeyPort->setEnabled(KeysALine(type));
  Sidetone->setEnabled(type != transmit::KeyType::Sound);
}

void TForm5::BusySettingsChanged() {
  ++busyEdits_;
  channelWatch_->stop();
  channelSeen_.reset();
  ShowBusyResult(kNotTested);
}

void TForm5::BusyTestClick() {
  if (busyOpening_) return;
  transmit::Station station;
  station.ptt = UsedSettings();
  station.busy = BusyInput();
  try {
    transmit::CheckPttSettings(station.ptt, settings::Origin::Dialog());
    transmit::CheckBusyInputSettings(station.busy, station.ptt, settings::Origin::Dialog());
  } catch (const transmit::TransmitError& error) {
    ShowBusyResult(QString("Busy input test failed: %1").arg(error.what()));
    return;
  }
  busyOpening_ = true;
  heardEdits_ = busyEdits_;
  channelWatch_->stop();
  DcdTypeChanged();
  ShowBusyResult("Opening the busy input...");
  // The dialog is redrawn meanwhile; the answer comes back to this dialog if it is still open.
  busyOpen_ = OpenStation(transmitter_, station, open_,
                          [this](const transmit::Report& report) { BusyInputOpened(report); });
}

void TForm5::BusyInputOpened(const transmit::Report& report) {
  busyOpening_ = false;
  DcdTypeChanged();
  // Opened for other settings than those shown now: the result, cleared meanwhile, stays cleared.
  if (busyEdits_ != heardEdits_) return;
  if (report.ending != transmit::Report::Ending::Sent) {
    ShowBusyResult(QString("Busy input test failed: %1").arg(QString::fromStdString(report.message)));
    return;
  }
  ShowChannel();
  channelWatch_->start();
}

void TForm5::ShowChannel() {
  const transmit::Channel& channel = transmitter_.HeardChannel();
  const std::uint64_t changes = channel.Changes();
  if (channelSeen_ == changes) return;
  channelSeen_ = changes;
  ShowBusyResult(QString::fromStdString(settings::Capitalized(channel.Describe())));
}

void TForm5::ShowBusyResult(const QString& text) {
  BusyResult->setText(text);
  BusyResult->setAccessibleDescription(text);
}

void TForm5::TestedSettingsChanged() {
  ++edits_;
  ShowTestResult(rigListFailure_.isEmpty() ? QString(kNotTested) : rigListFailure_);
}

bool TForm5::NetworkedRigChosen() const {
  if (RigModel->currentItem() == nullptr) return false;
  const int number = RigModel->currentItem()->data(Qt::UserRole).toInt();
  return std::ranges::any_of(rigModels_, [number](const transmit::RigModel& model) {
    return model.number == number && model.networked;
  });
}

void TForm5::FilterRigModels(const QString& text) {
  const QStringList words = text.split(' ', Qt::SkipEmptyParts);
  QListWidgetItem* lastShown = nullptr;
  int shownCount = 0;
  for (int row = 0; row < RigModel->count(); ++row) {
    QListWidgetItem* item = RigModel->item(row);
    bool shown = true;
    for (const QString& word : words) shown = shown && item->text().contains(word, Qt::CaseInsensitive);
    item->setHidden(!shown);
    if (shown) {
      lastShown = item;
      ++shownCount;
    }
  }
  // A search that leaves one rig has found it.
  if (shownCount == 1) RigModel->setCurrentItem(lastShown);
  if (RigModel->currentItem() && !RigModel->currentItem()->isHidden()) RigModel->scrollToItem(RigModel->currentItem());
}

void TForm5::TestClick() {
  if (test_) return;
  test_.emplace();
  testedEdits_ = edits_;
  Test->setEnabled(false);
  ShowTestResult("Keying PTT for one second...");
  // On the transmitter's thread, so that the dialog is redrawn while PTT is held and the rig is waited for; the
  // answer comes back through the event loop, to this dialog if it is still open.
  transmitter_.StartTest(UsedSettings(), kTestHold, test_->get_token(),
                         WhileOpen(open_, [this](const transmit::Report& report) { TestEnded(report); }));
}

void TForm5::TestEnded(const transmit::Report& report) {
  test_.reset();
  // What was tested is no longer what the dialog shows: the result, cleared meanwhile, stays cleared.
  if (edits_ != testedEdits_) {
    PttTypeChanged();
    return;
  }
  switch (report.ending) {
    case transmit::Report::Ending::Sent:
      ShowTestResult("PTT was keyed for one second and released.");
      break;
    case transmit::Report::Ending::Busy:
      ShowTestResult("PTT was not tested: a transmission is on the air.");
      break;
    default:
      ShowTestResult(QString("PTT test failed: %1").arg(QString::fromStdString(report.message)));
      break;
  }
  PttTypeChanged();
}

void TForm5::ShowTestResult(const QString& text) {
  TestResult->setText(text);
  // Read out after the line's name, as the main window's status line is; selectable, so that Hamlib's reason can be
  // copied.
  TestResult->setAccessibleDescription(text);
}

// A refusal (TransmitError, remote::ListenError, settings::WriteError) goes to the error box that OK's handler shows,
// and the dialog stays open with what was entered: the user may put it right and try again, or cancel.
void TForm5::OKClick() {
  const transmit::PttSettings ptt = Settings();
  const transmit::BusyInputSettings busy = BusyInput();
  const transmit::KeySettings key = Keying();
  // Checked whether or not it is listened on: the field has no other use, and a bad address is not kept for later.
  const remote::ListenChoice listening = Listening();
  // Settings that could key nothing (RIG without a rig model, a port that is no device) or hear nothing are not
  // stored; the fields the type does not use are not looked at, and are stored as they stand, for when that type is
  // chosen again.
  transmit::CheckPttSettings(ptt, settings::Origin::Dialog());
  transmit::CheckBusyInputSettings(busy, ptt, settings::Origin::Dialog());
  transmit::CheckKeySettings(key, ptt, settings::Origin::Dialog());
  settings::IniFile ini(settings::SettingsPath());
  // Every key in one replace of the file.
  ini.WriteTogether([&] {
    transmit::WritePttSettings(ini, ptt);
    transmit::WriteBusyInput(ini, busy);
    transmit::WriteKeySettings(ini, key);
    remote::WriteListenChoice(ini, listening);
  });
  accept();
}

}  // namespace ui
