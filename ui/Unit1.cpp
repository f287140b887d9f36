#include "ui/Unit1.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/Devices.h"
#include "audio/Playback.h"
#include "schedule/DurationText.h"
#include "schedule/ScheduleSettings.h"
#include "settings/FileAccess.h"
#include "settings/IniFile.h"
#include "settings/ProgrammeSetting.h"
#include "settings/SettingsFile.h"
#include "synthesis/MorseEncoder.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"
#include "transmit/Station.h"
#include "transmit/TransmissionLog.h"
#include "transmit/Transmitter.h"
#include "ui/Application.h"
#include "ui/BuildInputs.h"
#include "ui/Controls.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/ReadableText.h"
#include "ui/SkippedCharacters.h"
#include "ui/SpinEdit.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"
#include "ui/Unit7.h"
#include "ui/WhileOpen.h"
#include "ui/WindowStyle.h"

namespace ui {

bool WaveReady = false;
std::int32_t TicksRemaining = 0;

namespace {

constexpr auto kTypedMessageLimit = static_cast<qsizetype>(settings::kLastText.max_characters);
constexpr int kTick_ms = 600;
constexpr std::int32_t kTicksPerMinute = 100;  // of 600 ms each
// A decision follows a change of the channel within 50 ms of its edge: the input is read every 20 ms, and looked at
// here as often.
constexpr std::chrono::milliseconds kChannelPoll{20};

QFont MessageFont() {
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

// The file name "Save WAVE As..." offers: the message's letters and digits as typed, each run of other characters
// (spaces, "/", dots) one "_", none at either end; "N0CALL/P" gives "N0CALL_P.wav".
QString WaveFileName(const QString& text) {
  QString name;
  for (const QChar c : text) {
    if (c.isLetterOrNumber()) {
      name += c;
    } else if (!name.isEmpty() && !name.endsWith('_')) {
      name += '_';
    }
  }
  if (name.endsWith('_')) name.chop(1);
  return (name.isEmpty() ? QString("keyquill") : name) + ".wav";
}

}  // namespace

TForm1::TForm1(transmit::Transmitter& transmitter) : transmitter_(transmitter) {
  setWindowTitle("Keyquill");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());

  auto* client = new QWidget(this);
  client->setFixedSize(380, 143);
  setCentralWidget(client);

  Panel1 = new QFrame(client);
  Panel1->setGeometry(8, 0, 365, 89);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  Edit1 = new LengthLimitedEdit(kTypedMessageLimit, Panel1);
  Edit1->setGeometry(16, 12, 329, 25);
  Edit1->setFont(MessageFont());
  QPalette limeOnBlack = Edit1->palette();
  limeOnBlack.setColor(QPalette::Base, Qt::black);
  limeOnBlack.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
  Edit1->setPalette(limeOnBlack);
  ConnectHandler(Edit1, &QLineEdit::textChanged, this, &TForm1::ShowSkippedCharacters);

  // As wide as the text box and the progress bar, so that a failed playback can say why on the status line.
  Label1 = new QLabel(Panel1);
  Label1->setGeometry(16, 52, 329, 13);

  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setGeometry(16, 68, 329, 9);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setValue(0);

  StatusBar1 = statusBar();
  StatusBar1->setSizeGripEnabled(false);
  Countdown1 = new QLabel(StatusBar1);
  ScheduleNote1 = new QLabel(StatusBar1);
  ChannelNote1 = new QLabel(StatusBar1);
  PttNote1 = new QLabel(StatusBar1);
  LoggersNote1 = new QLabel(StatusBar1);
  StatusBar1->addWidget(Countdown1, 1);
  StatusBar1->addPermanentWidget(ScheduleNote1);
  StatusBar1->addPermanentWidget(ChannelNote1);
  StatusBar1->addPermanentWidget(PttNote1);
  StatusBar1->addPermanentWidget(LoggersNote1);
  ChannelNote1->hide();  // shown while a run hears the channel
  LoggersNote1->hide();  // shown while the choice is on

  const auto button = [client](const char* caption, int left) {
    auto* pushButton = new QPushButton(caption, client);
    pushButton->setGeometry(left, 104, 53, 25);
    return pushButton;
  };
  Start = button("Start", 164);
  Pause = button("Pause", 224);
  Stop = button("Stop", 284);
  ConnectHandler(Start, &QPushButton::clicked, this, &TForm1::StartClick);
  ConnectHandler(Pause, &QPushButton::clicked, this, &TForm1::PauseClick);
  ConnectHandler(Stop, &QPushButton::clicked, this, &TForm1::StopClick);

  setTabOrder(Edit1, Start);
  setTabOrder(Start, Stop);
  setTabOrder(Stop, Pause);
  Edit1->setFocus();

  Timer1 = new QTimer(this);
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(kTick_ms);
  ConnectHandler(Timer1, &QTimer::timeout, this, &TForm1::Timedout);
  ChannelTimer1 = new QTimer(this);
  ChannelTimer1->setTimerType(Qt::PreciseTimer);
  ChannelTimer1->setInterval(kChannelPoll);
  ConnectHandler(ChannelTimer1, &QTimer::timeout, this, &TForm1::ChannelTimedout);

  MainMenu1 = menuBar();
  File1 = MainMenu1->addMenu("&File");
  SaveWAVEAs1 = File1->addAction("&Save WAVE As...");
  Transmitter1 = File1->addAction("&Transmitter...");
  Schedule1 = File1->addAction("Sc&hedule...");
  Programme1 = File1->addAction("P&rogramme...");
  SoundOutput1 = File1->addAction("Sound &Output...");
  N3 = File1->addSeparator();
  SendPunctuationandProsigns1 = File1->addAction("Send &Punctuation and Prosigns");
  SendPunctuationandProsigns1->setCheckable(true);
  StandardKeying1 = File1->addAction("Standard &Keying");
  StandardKeying1->setCheckable(true);
  N1 = File1->addSeparator();
  Exit1 = File1->addAction("E&xit");
  Configure1 = MainMenu1->addAction("&Configure");
  Help1 = MainMenu1->addMenu("&Help");
  UsingKeyquill1 = Help1->addAction("Using Keyquill");
  N2 = Help1->addSeparator();
  About1 = Help1->addAction("&About");
  ConnectHandler(SaveWAVEAs1, &QAction::triggered, this, &TForm1::SaveWAVEAs1Click);
  ConnectHandler(Transmitter1, &QAction::triggered, this, &TForm1::Transmitter1Click);
  ConnectHandler(Schedule1, &QAction::triggered, this, &TForm1::Schedule1Click);
  ConnectHandler(Programme1, &QAction::triggered, this, &TForm1::Programme1Click);
  ConnectHandler(SoundOutput1, &QAction::triggered, this, &TForm1::SoundOutput1Click);
  ConnectHandler(SendPunctuationandProsigns1, &QAction::triggered, this, &TForm1::SendPunctuationandProsigns1Click);
  ConnectHandler(StandardKeying1, &QAction::triggered, this, &TForm1::StandardKeying1Click);
  ConnectHandler(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
  ConnectHandler(Configure1, &QAction::triggered, this, &TForm1::Configure1Click);
  ConnectHandler(UsingKeyquill1, &QAction::triggered, this, &TForm1::UsingKeyquill1Click);
  ConnectHandler(About1, &QAction::triggered, this, &TForm1::About1Click);
  SaveDialog1 = [this](const QString& suggestedName) {
    return QFileDialog::getSaveFileName(this, "Save WAVE As", suggestedName, "WAVE sound (*.wav);;All files (*)");
  };

  NameControls();

  // The window takes the size of the menu bar and the client area, and keeps it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  layout()->activate();
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));

  FormCreate();
}

void TForm1::NameControls() {
  setObjectName("Form1");
  NameControl(*Panel1, "Panel1", "The message, the beacon's status and its countdown", "Beacon");
  NameControl(*Edit1, "Edit1", "The text sent in Morse code, up to 40 characters", "Message");
  NameControl(*Label1, "Label1", "", "Status");
  NameControl(*ProgressBar1, "ProgressBar1", "The sound being built, then the time until the next transmission",
              "Countdown");
  NameControl(*Start, "Start", "Build the sound if needed, play it and start the countdown");
  NameControl(*Pause, "Pause", "Hold the countdown, or let it go on");
  NameControl(*Stop, "Stop", "Stop the countdown");
  NameControl(*StatusBar1, "StatusBar1", "The time left, the schedule, the channel and PTT", "Beacon figures");
  NameControl(*Countdown1, "Countdown1", "", "Time left");
  NameControl(*ScheduleNote1, "ScheduleNote1", "", "Schedule");
  NameControl(*ChannelNote1, "ChannelNote1", "", "Channel");
  NameControl(*PttNote1, "PttNote1", "", "PTT");
  NameControl(*LoggersNote1, "LoggersNote1", "", "Loggers");
  for (QPushButton* button : {Start, Pause, Stop}) PressOnReturn(*button);
  Timer1->setObjectName("Timer1");
  ChannelTimer1->setObjectName("ChannelTimer1");
  NameControl(*MainMenu1, "MainMenu1", "File, Configure and Help", "Menu");
  File1->setObjectName("File1");
  Help1->setObjectName("Help1");
  const std::pair<QAction*, const char*> items[] = {
      {SaveWAVEAs1, "SaveWAVEAs1"}, {Transmitter1, "Transmitter1"},   {Schedule1, "Schedule1"},
      {Programme1, "Programme1"},   {SoundOutput1, "SoundOutput1"}, {N3, "N3"},
      {SendPunctuationandProsigns1, "SendPunctuationandProsigns1"},     {StandardKeying1, "StandardKeying1"},
      {N1, "N1"},                   {Exit1, "Exit1"},                   {Configure1, "Configure1"},
      {UsingKeyquill1, "UsingKeyquill1"}, {N2, "N2"},                   {About1, "About1"},
  };
  for (const auto& [item, name] : items) item->setObjectName(name);
}

void TForm1::FormCreate() {
  const settings::IniFile ini(settings::SettingsPath());
  const settings::SendingChoices choices = settings::ReadSendingChoices(ini);
  SendPunctuationandProsigns1->setChecked(choices.punctuation);
  StandardKeying1->setChecked(choices.standardKeying);
  ShowStoredText(settings::Read(ini, settings::kLastText));
  ShowSkippedCharacters();
  ShowSchedule(ini);
  ShowStoredPtt(ini);
  programme_ = settings::Read(ini, settings::kProgramme);
  ShowProgrammeInUse();
  // Once the event loop runs: the Configure dialog, whose sound the loggers are keyed with, is made after this.
  QTimer::singleShot(0, this, [this] { ShowingFailures([this] { ListenForLoggers(); }); });
}

void TForm1::ShowStoredText(const std::string& stored) {
  Edit1->setText(ReadableText(stored));
  storedText_ = stored;
  shownStoredText_ = Edit1->text();
}

void TForm1::QueryClose() {
  synthesis::WaveImage.reset();
  pieces_ = nullptr;
  // A text the user has not changed goes back as the bytes it was read from, UTF-8 or not.
  const QString text = Edit1->text();
  settings::IniFile ini(settings::SettingsPath());
  settings::Write(ini, settings::kLastText, text == shownStoredText_ ? storedText_ : text.toStdString());
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (building_) {
    // Releasing the image now would pull it from under the builder: the window closes when the build ends.
    closeAfterBuild_ = true;
    event->ignore();
    return;
  }
  if (transmission_) {
    // Off the air at once; the window closes as soon as the transmission has ended.
    StopTransmission();
    closeAfterTransmission_ = true;
    event->ignore();
    return;
  }
  // Accepted before anything else: the window closes even when the text cannot be written (the error box tells),
  // and it must not stay open holding a released image.
  event->accept();
  ShowingFailures([this] { QueryClose(); });
}

void TForm1::SaveWAVEAs1Click() {
  const QString path = SaveDialog1(WaveFileName(Edit1->text()));
  if (path.isEmpty()) return;
  // Built as Start would build it, so that the next Start plays the saved image without building again. The build
  // stops the countdown, as it does for Start; saving goes on with it.
  const bool counting = Timer1->isActive();
  const bool built = BuildUnlessCurrent();
  if (counting && !closeAfterBuild_) EnableTimer1();
  if (built) SaveWaveImage(path);
}

void TForm1::Transmitter1Click() {
  TForm5 form5(transmitter_, this);
  form5.move(pos() + QPoint(10, 10));
  form5.exec();
  ShowStoredPtt(settings::IniFile(settings::SettingsPath()));
  ListenForLoggers();
  // The dialog's Test may have heard another input than the run's, and the stored one may have changed.
  if (afterActivity_ && !countdownStopped_) HearTheChannel();
}

void TForm1::Schedule1Click() {
  TForm6 form6(this);
  form6.move(pos() + QPoint(10, 10));
  form6.exec();
  ShowSchedule(settings::IniFile(settings::SettingsPath()));
}

void TForm1::Programme1Click() {
  TForm7 form7(CurrentBuildInputs().sound, this);
  form7.move(pos() + QPoint(10, 10));
  form7.exec();
  programme_ = settings::Read(settings::IniFile(settings::SettingsPath()), settings::kProgramme);
  ShowProgrammeInUse();
}

void TForm1::ShowProgrammeInUse() {
  const bool inUse = !programme_.empty();
  const QString note = inUse ? QString("A programme is sent instead of the message: File → Programme...") : QString();
  Edit1->setEnabled(!inUse);
  Edit1->setToolTip(note);
  Edit1->setAccessibleDescription(inUse ? note : QString("The text sent in Morse code, up to 40 characters"));
  ShowStatus(note);
}

void TForm1::SoundOutput1Click() {
  std::vector<audio::OutputDevice> devices;
  try {
    devices = audio::ListOutputDevices();
  } catch (const audio::PlaybackError& error) {
    ShowErrorBox(error.what());
    return;
  }
  TForm4 form4(devices, transmitter_, CurrentBuildInputs().sound, this);
  form4.move(pos() + QPoint(10, 10));
  form4.exec();
}

void TForm1::SendPunctuationandProsigns1Click(bool checked) {
  StoreChoice(*SendPunctuationandProsigns1, settings::kPunctuation, checked ? "1" : "0");
  ShowSkippedCharacters();
}

void TForm1::StandardKeying1Click(bool checked) {
  StoreChoice(*StandardKeying1, settings::kKeying.key, settings::kKeyingNames[checked ? 1 : 0]);
}

// The item shows what is stored: a choice that cannot be written is taken back, and the error box says why.
void TForm1::StoreChoice(QAction& item, std::string_view key, std::string_view value) {
  try {
    settings::IniFile(settings::SettingsPath()).WriteString(settings::kSection, key, value);
  } catch (const settings::WriteError& error) {
    item.setChecked(!item.isChecked());
    ShowErrorBox(error.what());
  }
}

void TForm1::Exit1Click() {
  close();
}

void TForm1::Configure1Click() {
  Form2->move(pos() + QPoint(10, 10));
  Form2->exec();
  ShowSchedule(settings::IniFile(settings::SettingsPath()));  // the interval
  ListenForLoggers();                                          // the speed and tone a logger's reset returns to
}

void TForm1::UsingKeyquill1Click() {
  TForm3& form3 = HelpWindow();
  form3.move(pos() + QPoint(20, 10));
  form3.exec();
}

TForm3& TForm1::HelpWindow() {
  if (Form3 == nullptr) Form3 = new TForm3(this);
  return *Form3;
}

void TForm1::About1Click() {
  QMessageBox about(QMessageBox::Information, "Information", "Morse Callsign/Beacon generator by Drelm. (version 1.2)",
                    QMessageBox::Ok, this);
  about.exec();
}

void TForm1::RecrdClick() {
  building_ = true;
  Configure1->setEnabled(false);
  SaveWAVEAs1->setEnabled(false);
  // Undone however the build ends, a failed allocation included.
  const auto buildEnded = qScopeGuard([this] {
    ShowStatus("");
    building_ = false;
    Configure1->setEnabled(true);
    SaveWAVEAs1->setEnabled(true);
  });

  Timer1->stop();
  ShowStatus("Creating Wave file...");
  const BuildInputs inputs = CurrentBuildInputs();
  QApplication::processEvents();

  ProgressBarProgress progress(*ProgressBar1);
  ApplicationEvents events;
  builtFrom_.reset();
  if (!inputs.programme.empty()) {
    BuildProgrammeImage(inputs);
    builtFrom_ = inputs;
    WaveReady = true;
    return;
  }
  timeline_ = synthesis::BuildWaveImage(inputs.sound, LineEditMessage(*Edit1), progress, events);
  pieces_ = nullptr;
  hops_.clear();
  levels_.clear();
  // The settings as they were taken; the text as it stood when the builder had read the last character, which is
  // what the image sounds unless it was edited while being read.
  builtFrom_ = BuildInputs{inputs.sound, LineEditMessage(*Edit1).CurrentText()};
  builtText_ = builtFrom_->text;
  fieldNotes_.clear();
  WaveReady = true;
}

void TForm1::BuildProgrammeImage(const BuildInputs& inputs) {
  // A file the setting names is read afresh for each transmission, as a script may rewrite it between two.
  const synthesis::Programme programme = settings::ProgrammeOfSetting(inputs.programme, settings::SettingsPath());
  std::vector<synthesis::FieldNote> notes;
  const synthesis::Message message =
      synthesis::ResolveFields(synthesis::MessageForSlot(programme, inputs.turn.slot_number),
                               inputs.turn.planned_start, inputs.sound.characters, notes);
  synthesis::Sound sound = synthesis::SoundInPieces(message, inputs.sound);
  if (!sound.hops.empty() && !StationHasCatRig())
    throw synthesis::ProgrammeError("the programme holds band hops, which need a rig that Keyquill keys through "
                                    "CAT (File → Transmitter..., PTT by RIG or the rig's keyer, with its model); or "
                                    "take the hops out in File → Programme... and set the frequency on the rig");
  synthesis::WaveImage.reset();
  pieces_ = std::move(sound.pieces);
  timeline_ = std::move(sound.timeline);
  hops_ = std::move(sound.hops);
  levels_ = std::move(sound.levels);
  builtText_ = synthesis::SoundingTextOf(message, inputs.sound.characters);
  fieldNotes_.clear();
  for (synthesis::FieldNote& note : notes) fieldNotes_.push_back(std::move(note.text));
}

bool TForm1::StationHasCatRig() {
  try {
    return transmit::HasCatRig(transmit::ReadStation(settings::IniFile(settings::SettingsPath())).station);
  } catch (const transmit::TransmitError&) {
    return false;  // said when a transmission reads it
  }
}

synthesis::Sound TForm1::BuiltSound() const { return {synthesis::WaveImage, timeline_, pieces_, hops_, levels_}; }

bool TForm1::SoundBuilt() const { return synthesis::WaveImage || pieces_; }

schedule::Turn TForm1::NextTurn() const {
  if (plan_ && nextStart_ && startedRule_) return schedule::TurnOf(*startedRule_, *nextStart_, transmissionsMade_);
  const auto now = std::chrono::system_clock::now();
  return schedule::TurnOf(schedule::AfterEachTransmission{}, {.firstToneAt = now, .prepareAt = now},
                          transmissionsMade_);
}

synthesis::KeyingShape TForm1::Keying() const {
  return StandardKeying1->isChecked() ? synthesis::KeyingShape::Standard : synthesis::KeyingShape::Classic;
}

TForm1::BuildInputs TForm1::CurrentBuildInputs() const {
  const bool punctuation = SendPunctuationandProsigns1->isChecked();
  // A repeat may come while the Configure dialog is open: it sends the last tone the field accepted, not one half
  // typed.
  BuildInputs inputs{
      {Form2->TrackBar1->value(), static_cast<float>(Form2->SpinEdit1->AcceptedValue()),
       static_cast<float>(Form2->TrackBar2->value()), static_cast<float>(Form2->TrackBar3->value()), Keying(),
       punctuation ? synthesis::CharacterSet::WithPunctuation : synthesis::CharacterSet::LettersAndDigits},
      LineEditMessage(*Edit1).CurrentText()};
  if (!programme_.empty()) inputs = {inputs.sound, {}, programme_, NextTurn()};
  return inputs;
}

void TForm1::StartClick() {
  if (building_ || transmission_ || !BuildUnlessCurrent()) return;
  // The schedule is read afresh for every Start, so that a new one holds from the next Start on.
  const settings::IniFile ini(settings::SettingsPath());
  const schedule::RuleReading reading = schedule::ReadRule(ini);
  const schedule::ChannelTimingsReading timings = schedule::ReadChannelTimings(ini);
  startedRule_ = reading.rule;
  afterActivity_ = timings.afterActivity;
  clearFor_ = timings.clearFor;
  keptBack_.reset();
  countdownStopped_ = false;
  ShowSchedule(ini);
  std::vector<std::string> warnings = reading.warnings;
  warnings.insert(warnings.end(), timings.warnings.begin(), timings.warnings.end());
  if (afterActivity_) {
    StartAfterActivity();
    if (!warnings.empty()) ShowStatus(QString::fromStdString(warnings.front()));
    return;
  }
  // The channel as the transmissions hear it, and a transmission it keeps back.
  ChannelTimer1->start();
  if (const auto* onTheClock = std::get_if<schedule::OnTheClock>(&reading.rule)) {
    StartOnTheClock(*onTheClock);
    if (!warnings.empty()) ShowStatus(QString::fromStdString(warnings.front()));
    return;
  }
  plan_.reset();
  nextStart_.reset();
  EnableTimer1();
  TicksRemaining = IntervalMinutes() * kTicksPerMinute;
  ProgressBar1->setMaximum(TicksRemaining);
  ProgressBar1->setValue(0);
  ShowCountdown();
  QApplication::processEvents();
  ShowStatus("Time remaining...");
  PlayWaveImage();
  if (lastEnding_ != transmit::Report::Ending::ChannelBusy) return;
  // The interval counts from the end of a transmission: held until the one kept back has gone.
  Timer1->stop();
  const auto now = std::chrono::system_clock::now();
  KeepBackForTheChannel(schedule::Start{.firstToneAt = now, .prepareAt = now});
}

void TForm1::StartAfterActivity() {
  plan_.reset();
  nextStart_.reset();
  Timer1->stop();
  ChannelTimer1->stop();
  TicksRemaining = 0;
  ProgressBar1->setValue(0);
  lastDecision_.reset();
  identificationNote_.clear();
  HearTheChannel();
}

void TForm1::HearTheChannel() {
  const std::optional<transmit::Station> read = StationOrSayWhyNot();
  hearing_ = read && read->busy.type != transmit::DcdType::None;
  if (!hearing_) {
    // Nothing would ever be heard, so nothing would ever be sent: said rather than run deaf.
    if (read) ShowStatus("Identification after activity needs a busy input: choose one in File → Transmitter...");
    ChannelTimer1->stop();
    countdownStopped_ = true;
    ShowCountdown();
    ShowChannel();
    return;
  }
  ShowStatus("Opening the busy input...");
  opening_ =
      OpenStation(transmitter_, *read, alive_, [this](const transmit::Report& report) { ChannelOpened(report); });
}

void TForm1::ChannelOpened(const transmit::Report& report) {
  if (!afterActivity_ || countdownStopped_) return;  // stopped, or started under another rule, meanwhile
  if (report.ending != transmit::Report::Ending::Sent) {
    ShowStatus(QString::fromStdString(report.message));
    countdownStopped_ = true;
    ShowCountdown();
    return;
  }
  channelSeen_.reset();
  askAgainAt_ = schedule::TimePoint{};  // decided at once
  ChannelTimer1->start();
  ChannelTimedout();
}

void TForm1::ChannelTimedout() {
  const std::uint64_t changes = transmitter_.HeardChannel().Changes();
  const bool changed = channelSeen_ != changes;
  channelSeen_ = changes;
  if (changed) ShowChannel();
  // Held while paused; a transmission on, or a build, asks again when it has ended.
  if (building_ || transmission_ || countdownStopped_ || Pause->text() != "Pause") return;
  if (!changed && !(askAgainAt_ && std::chrono::system_clock::now() >= *askAgainAt_)) return;
  if (afterActivity_) {
    DecideAfterActivity();
  } else if (keptBack_) {
    DecideAfterBusy();
  }
}

void TForm1::DecideAfterActivity() {
  const auto now = std::chrono::system_clock::now();
  const schedule::Action action = schedule::Decide(*afterActivity_, transmitter_.HeardChannel().Timeline(), now);
  ShowDecision(action);
  askAgainAt_ = action.askAgainAt;
  if (action.kind != schedule::Action::Kind::Send || !BuildUnlessCurrent()) return;
  // A repeater's identification that may wait no longer goes over the activity.
  PlayWaveImage({.over_busy_channel = action.reason == schedule::Action::Reason::SentOverActivity});
  if (!afterActivity_) return;
  switch (lastEnding_) {
    case transmit::Report::Ending::Sent:
      // The channel has told of the transmission: the next decision is shown at once.
      lastDecision_.reset();
      askAgainAt_ = schedule::TimePoint{};
      break;
    case transmit::Report::Ending::ChannelBusy:
      // The channel turned busy last thing before PTT: asked again when it changes, not before.
      lastDecision_.reset();
      askAgainAt_.reset();
      break;
    default:
      // What went wrong stays on the status line; tried again no sooner than the least spacing, unless the channel
      // changes first.
      askAgainAt_ = now + afterActivity_->minSpacing;
      break;
  }
}

void TForm1::KeepBackForTheChannel(const schedule::Start& start) {
  const std::optional<transmit::Station> read = StationOrSayWhyNot();
  if (!read || !SoundBuilt()) return;
  const synthesis::Sound sound = BuiltSound();
  keptBackPreparation_ = transmitter_.Preparation(*read, sound);
  keptBackOnAir_ = transmitter_.OnAir(*read, sound);
  keptBack_ = start;
  lastDecision_.reset();
  askAgainAt_ = schedule::TimePoint{};  // decided at the next look at the channel
  ShowCountdown();
}

void TForm1::DecideAfterBusy() {
  const schedule::Start start = *keptBack_;
  const schedule::Action action =
      schedule::DecideAfterBusy(clearFor_, start, keptBackPreparation_, keptBackOnAir_,
                                transmitter_.HeardChannel().Timeline(), std::chrono::system_clock::now());
  ShowDecision(action);
  askAgainAt_ = action.askAgainAt;
  if (action.kind == schedule::Action::Kind::Skip) {
    keptBack_.reset();
    ShowCountdown();
    return;
  }
  if (action.kind != schedule::Action::Kind::Send || !BuildUnlessCurrent()) return;
  PlayWaveImage();
  // Kept back again: the channel turned busy last thing before PTT. Asked again at its next change.
  if (lastEnding_ == transmit::Report::Ending::ChannelBusy || !keptBack_) return;
  keptBack_.reset();
  lastDecision_.reset();
  if (!plan_) {
    // After each transmission: the interval counts from this one's end.
    TicksRemaining = IntervalMinutes() * kTicksPerMinute;
    ProgressBar1->setMaximum(TicksRemaining);
    ProgressBar1->setValue(0);
    EnableTimer1();
  }
  ShowCountdown();
}

void TForm1::ShowDecision(const schedule::Action& action) {
  // The status bar has room for the figure alone; the status line says the rest.
  identificationNote_ =
      action.reason == schedule::Action::Reason::NoActivity
          ? QString("nothing due")
          : action.dueBy ? "due by " + QString::fromStdString(schedule::FormatUtcTime(*action.dueBy)) : QString();
  ShowCountdown();
  // Each decision once, as it changes; not again at every look.
  const bool same = lastDecision_ && lastDecision_->kind == action.kind && lastDecision_->reason == action.reason &&
                    lastDecision_->dueBy == action.dueBy && lastDecision_->activitySince == action.activitySince;
  lastDecision_ = action;
  if (same) return;
  // The log line without its date, which the status line has no room for: "identification due by 14:40:00 UTC
  // (activity began 14:30:00 UTC)".
  const std::string line = action.Describe();
  const std::string_view dated = " UTC ";
  const std::size_t words = line.find(dated);
  const std::string shown = words == std::string::npos ? line : line.substr(words + dated.size());
  ShowStatus(QString::fromStdString(settings::Capitalized(shown)));
}

void TForm1::StartOnTheClock(const schedule::OnTheClock& rule) {
  plan_.emplace(rule);
  nextStart_.reset();
  // Starts on the clock are only as right as the clock: said once, with the first start.
  aboutTheLastStart_ =
      schedule::SystemClockSynchronised() ? QString() : QString::fromUtf8(schedule::kClockNotSynchronised.data(),
                                                                          schedule::kClockNotSynchronised.size());
  ArmNextStart();
}

std::optional<transmit::Station> TForm1::StationOrSayWhyNot() {
  try {
    return transmit::ReadStation(settings::IniFile(settings::SettingsPath())).station;
  } catch (const transmit::TransmitError& error) {
    ShowStatus(QString::fromStdString(error.what()));
    return std::nullopt;
  }
}

schedule::Decision TForm1::NextDecision(const transmit::Station& station) {
  const synthesis::Sound sound = BuiltSound();
  return plan_->Next(transmitter_.Preparation(station, sound), transmitter_.OnAir(station, sound));
}

void TForm1::ArmNextStart() {
  if (!SoundBuilt() || !plan_) return;
  const std::optional<transmit::Station> read = StationOrSayWhyNot();
  if (!read) return;
  const schedule::Decision decision = NextDecision(*read);
  if (const auto* overrun = std::get_if<schedule::Overrun>(&decision)) {
    // Never sent: the countdown stops, and the status line says why, with the figures.
    Timer1->stop();
    nextStart_.reset();
    countdownStopped_ = true;
    ShowCountdown();
    ShowStatus(QString::fromStdString(overrun->Describe(builtText_)));
    return;
  }
  nextStart_ = std::get<schedule::Start>(decision);
  // Ticks are 600 ms: the countdown ends on the last tick before the transmission must be handed over, and the
  // transmitter waits out the rest to the millisecond.
  const auto untilHandOver = nextStart_->prepareAt - std::chrono::system_clock::now();
  TicksRemaining = static_cast<std::int32_t>(std::max<long long>(
      1, std::chrono::floor<std::chrono::milliseconds>(untilHandOver).count() / kTick_ms));
  ProgressBar1->setMaximum(TicksRemaining);
  ProgressBar1->setValue(0);
  EnableTimer1();
  ShowCountdown();
  QString status = "Next: " + QString::fromStdString(schedule::FormatUtcTime(nextStart_->firstToneAt));
  if (nextStart_->passedOver)
    aboutTheLastStart_ = QString::fromStdString(nextStart_->passedOver->Describe(builtText_) + " at " +
                                                schedule::FormatUtcTime(nextStart_->passedOver->boundary));
  if (!aboutTheLastStart_.isEmpty()) status += " (" + aboutTheLastStart_ + ")";
  aboutTheLastStart_.clear();
  ShowStatus(status);
}

void TForm1::SendOnTheClock() {
  if (building_ || transmission_ || !BuildUnlessCurrent() || !plan_ || !nextStart_) return;
  keptBack_.reset();  // a new boundary's transmission goes instead
  const std::optional<transmit::Station> read = StationOrSayWhyNot();
  if (!read) return;
  // Asked again: a Pause, a suspended machine or a clock set forward may have let the armed start go by; a start
  // missed is skipped, never sent late.
  const schedule::Decision decision = NextDecision(*read);
  const auto* start = std::get_if<schedule::Start>(&decision);
  if (start == nullptr || start->firstToneAt != nextStart_->firstToneAt) {
    ArmNextStart();
    return;
  }
  const schedule::Start sending = *start;
  ShowStatus("Sending: " + QString::fromStdString(schedule::FormatUtcTime(sending.firstToneAt)));
  aboutTheLastStart_ = PlayWaveImage({sending.firstToneAt});
  if (!plan_) return;  // started again meanwhile
  plan_->Finished(sending);
  // Kept back, it may still go in its slot.
  if (lastEnding_ == transmit::Report::Ending::ChannelBusy) KeepBackForTheChannel(sending);
  ArmNextStart();
}

void TForm1::PauseClick() {
  if (Pause->text() == "Pause") {
    Timer1->stop();
    Pause->setText("Resume");
  } else {
    // After activity nothing counts down: the schedule is asked again at once, also after a Stop.
    if (!afterActivity_ && !keptBack_) EnableTimer1();
    if (startedRule_) ChannelTimer1->start();
    askAgainAt_ = schedule::TimePoint{};
    Pause->setText("Pause");
    countdownStopped_ = false;
  }
  ShowCountdown();
}

void TForm1::StopClick() {
  StopTransmission();
  Timer1->stop();
  ChannelTimer1->stop();
  keptBack_.reset();
  countdownStopped_ = true;
  ShowStatus("");
  ChannelNote1->hide();
  ProgressBar1->setValue(0);
  ShowCountdown();
}

void TForm1::Timedout() {
  --TicksRemaining;
  ProgressBar1->setValue(ProgressBar1->maximum() - TicksRemaining);
  ShowCountdown();
  if (TicksRemaining != 0) return;
  if (nextStart_) {
    SendOnTheClock();
  } else {
    StartClick();
  }
}

// Builds the image unless the one there was built from what the window holds now: the message and every setting
// the sound is built from. Returns false when there is nothing to play or save: the build failed for want of memory
// (the error box has said so), or the window was closed during the build and has closed now.
bool TForm1::BuildUnlessCurrent() {
  if (!WaveReady || !builtFrom_ || *builtFrom_ != CurrentBuildInputs()) {
    try {
      RecrdClick();
    } catch (const std::bad_alloc&) {
      // The image is the one large allocation of the build; RecrdClick has put the window back as it was.
      ShowErrorBox(synthesis::kNotEnoughMemory);
    } catch (const synthesis::ProgrammeError& refusal) {
      // Nothing is sent, and the status line says why until it is put right.
      ShowStatus("The programme cannot be sent: " + QString::fromStdString(refusal.what()));
    }
  }
  if (closeAfterBuild_) {
    close();
    return false;
  }
  return WaveReady && builtFrom_.has_value();
}

void TForm1::EnableTimer1() {
  // QTimer::start() on a running timer starts it over, which would move the ticks that are due; a running
  // timer is left to keep its time.
  if (!Timer1->isActive()) Timer1->start();
}

int TForm1::IntervalMinutes() const {
  // While the Configure dialog is open, the interval field may hold a value typed outside its range.
  return Form2->SpinEdit2->ValueInRange();
}

QString TForm1::PlayWaveImage(transmit::When when) {
  // Closing the window while Start let events run has released the image: there is nothing left to play.
  if (!SoundBuilt()) return {};
  transmit::Station station;
  std::vector<std::string> warnings;
  try {
    // The station is read afresh for every transmission, so that a new choice is heard (and keyed) from the next
    // one on.
    const std::filesystem::path path = settings::SettingsPath();
    const transmit::StationReading reading = transmit::ReadStation(settings::IniFile(path));
    station = reading.station;
    warnings = reading.warnings;
    transmit::CheckPttSettings(station.ptt, settings::Origin::File(path));
  } catch (const transmit::TransmitError& error) {
    const QString trouble = QString::fromStdString(error.what());
    lastEnding_ = transmit::Report::Ending::Failed;
    ShowStatus(trouble);
    return trouble;
  }

  // The transmission goes on on the transmitter's thread, and this waits for its end as a blocking call would.
  // Meanwhile the window answers the desktop and repaints, and takes input: Stop and closing the window cut the
  // transmission off at once. What would start another transmission or open a window over this one is disabled,
  // and no timer fires (Timer1's tick that fell due meanwhile comes once afterwards, as after a blocking call).
  std::optional<transmit::Report> report;
  QEventLoop loop;
  transmission_.emplace();
  EnableDuringTransmission(false);
  // Keyed, as far as the window can tell, for as long as the transmission is on the air: from a little before the
  // lead to the end of the tail.
  ShowPtt(station.ptt, true);
  transmitter_.StartSending(station, BuiltSound(), when, transmission_->get_token(),
                            [&report, &loop](const transmit::Report& ended) {
                              Application::RunOnWindowsThread([&report, &loop, ended] {
                                report = ended;
                                loop.quit();
                              });
                            });
  if (!report) loop.exec(QEventLoop::X11ExcludeTimers);
  transmission_.reset();
  EnableDuringTransmission(true);
  ShowPtt(station.ptt, false);
  lastEnding_ = report->ending;
  if (lastEnding_ == transmit::Report::Ending::Sent) ++transmissionsMade_;
  hearing_ = station.busy.type != transmit::DcdType::None;
  ShowChannel();

  QString trouble;
  switch (report->ending) {
    case transmit::Report::Ending::Sent:
      // A setting that was read otherwise than it stands is said, and stays said until it is put right.
      if (!warnings.empty()) trouble = QString::fromStdString(warnings.front());
      // So is a live field that sent its fixed text: a sensor that has stopped writing.
      else if (!fieldNotes_.empty()) trouble = QString::fromStdString(fieldNotes_.front());
      break;
    case transmit::Report::Ending::Stopped:
      break;
    default:
      // A beacon that shows its countdown while nothing is sent must say so. The countdown runs on, and the next
      // repeat tries again.
      trouble = QString::fromStdString(report->message);
      break;
  }
  // Each transmission gets a line in the log that the Log setting names, if it names one.
  const std::filesystem::path settingsPath = settings::SettingsPath();
  const std::string log = settings::Read(settings::IniFile(settingsPath), settings::kLog);
  if (!log.empty() && builtFrom_ && SoundBuilt()) {
    try {
      const std::string sent = synthesis::SoundingText(builtText_, builtFrom_->sound.characters);
      transmit::AppendToLog(settingsPath.parent_path() / log, transmit::LogLine(*report, sent, timeline_.frame_count));
    } catch (const transmit::LogError& error) {
      trouble = QString::fromStdString(error.what());
    }
  }
  if (!trouble.isEmpty()) ShowStatus(trouble);
  if (closeAfterTransmission_) close();
  return trouble;
}

void TForm1::StopTransmission() {
  if (transmission_) transmission_->request_stop();
  // Off the air whatever keys it: the loggers' messages too.
  transmitter_.AbortQueue();
}

void TForm1::EnableDuringTransmission(bool enabled) {
  Start->setEnabled(enabled);
  for (QAction* item :
       {SaveWAVEAs1, Transmitter1, Schedule1, Programme1, SoundOutput1, Configure1, UsingKeyquill1, About1})
    item->setEnabled(enabled);
}

void TForm1::SaveWaveImage(const QString& path) {
  try {
    const std::filesystem::path file = QFile::encodeName(path).toStdString();
    if (pieces_) settings::file::WriteFile(file, pieces_());
    else settings::file::WriteFile(file, synthesis::WaveImage->Bytes());
  } catch (const std::system_error& error) {
    const QString reason = QString::fromLocal8Bit(settings::file::ReasonOf(error));
    ShowErrorBox(QString("Unable to write to %1: %2").arg(path, reason).toStdString());
  }
}

// Before anything goes on the air the user sees which typed characters will not sound, as they type, and where
// to choose the punctuation for those it would send.
void TForm1::ShowSkippedCharacters() {
  const auto characters = SendPunctuationandProsigns1->isChecked() ? synthesis::CharacterSet::WithPunctuation
                                                                   : synthesis::CharacterSet::LettersAndDigits;
  // As the menu shows them, without their shortcut marks.
  const QString punctuationChoice = File1->menuAction()->iconText() + " → " + SendPunctuationandProsigns1->iconText();
  const QString warning = SkippedCharactersWarning(Edit1->text(), characters, punctuationChoice);
  // The mark is made for the first warning: its button in the text box, and the warning icon, which the style
  // looks up in the desktop's icon theme (some milliseconds and most of a megabyte), would slow every start of a
  // window that shows no mark.
  if (SkippedMark1 == nullptr) {
    if (warning.isEmpty()) return;
    SkippedMark1 = Edit1->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QLineEdit::TrailingPosition);
    SkippedMark1->setObjectName("SkippedMark1");
  }
  SkippedMark1->setVisible(!warning.isEmpty());
  SkippedMark1->setText(warning);
  SkippedMark1->setToolTip(warning);
}

void TForm1::ShowCountdown() {
  QString text;
  if (!countdownStopped_ && afterActivity_) {
    text = identificationNote_;
  } else if (!countdownStopped_ && keptBack_ && !plan_) {
    text = "waiting for a clear channel";
  } else if (!countdownStopped_ && TicksRemaining > 0) {
    const std::chrono::milliseconds left =
        nextStart_ ? std::chrono::floor<std::chrono::milliseconds>(nextStart_->firstToneAt -
                                                                   std::chrono::system_clock::now())
                   : std::chrono::milliseconds(std::int64_t{TicksRemaining} * kTick_ms);
    // Held or not, the Pause button says.
    text = QString::fromStdString(schedule::FormatCountdown(left)) +
           (nextStart_ ? " to " + QString::fromStdString(schedule::FormatUtcTime(nextStart_->firstToneAt))
                       : QString(" left"));
  }
  Countdown1->setText(text);
  // The bar is too thin to show its text; screen readers read it as the bar's value.
  ProgressBar1->setFormat(text);
}

void TForm1::ShowSchedule(const settings::IniFile& ini) {
  const schedule::Rule rule = startedRule_ ? *startedRule_ : schedule::ReadRule(ini).rule;
  const std::optional<schedule::AfterActivity> afterActivity =
      startedRule_ ? afterActivity_ : schedule::ReadChannelTimings(ini).afterActivity;
  QString text;
  if (afterActivity) {
    text = "after activity, " + QString::fromStdString(schedule::FormatDuration(afterActivity->longest));
  } else if (const auto* onTheClock = std::get_if<schedule::OnTheClock>(&rule)) {
    text = "on the clock, every " + QString::fromStdString(schedule::FormatDuration(onTheClock->period));
    if (onTheClock->offset.count() != 0)
      text += " at +" + QString::fromStdString(schedule::FormatDuration(onTheClock->offset));
  } else {
    // The interval is the Configure dialog's as it stands, as each repeat takes it; before the dialog is made, the
    // stored one.
    const auto interval = Form2 != nullptr ? std::chrono::minutes(IntervalMinutes())
                                           : std::chrono::floor<std::chrono::minutes>(
                                                 std::get<schedule::AfterEachTransmission>(rule).interval);
    text = "every " + QString::fromStdString(schedule::FormatMinutesInWords(interval)) + " after the end";
  }
  ScheduleNote1->setText(text);
}

void TForm1::ShowPtt(const transmit::PttSettings& ptt, bool keyed) {
  if (ptt.type == transmit::PttType::None) {
    PttNote1->setText("no PTT");
  } else if (keyed) {
    PttNote1->setText("PTT keyed");
  } else {
    const std::string_view type = transmit::PttTypeName(ptt.type);
    PttNote1->setText("PTT " + QString::fromUtf8(type.data(), type.size()));
  }
}

void TForm1::ShowChannel() {
  ChannelNote1->setVisible(hearing_);
  if (!hearing_) return;
  const transmit::Channel& channel = transmitter_.HeardChannel();
  // Why it is busy (an input that cannot be read, the rig keyed by another program) in the tooltip, and read out.
  const QString why = QString::fromStdString(channel.Describe());
  ChannelNote1->setText(channel.Busy() ? "channel busy" : "channel clear");
  ChannelNote1->setToolTip(why);
  ChannelNote1->setAccessibleDescription(why);
}

void TForm1::ShowStoredPtt(const settings::IniFile& ini) {
  try {
    ShowPtt(transmit::ReadStation(ini).station.ptt, false);
  } catch (const transmit::TransmitError&) {
    // Said on the status line by the next transmission, which keys nothing.
    PttNote1->setText("PTT not usable");
  }
}

void TForm1::ListenForLoggers() {
  // Not listening, and why: in the note's tooltip, and on the status line.
  const auto notListening = [this](const std::string& why) {
    loggers_.reset();
    loggersInputs_.reset();
    const QString said = QString::fromStdString(settings::Capitalized(why));
    LoggersNote1->setText("no loggers");
    LoggersNote1->setToolTip(said);
    LoggersNote1->setAccessibleDescription(said);
    LoggersNote1->show();
    ShowStatus(said);
  };
  const std::filesystem::path path = settings::SettingsPath();
  const settings::IniFile ini(path);
  LoggersInputs inputs;
  try {
    inputs.choice = remote::ReadListenChoice(ini);
    if (inputs.choice.on) inputs.station = transmit::ReadStation(ini).station;
  } catch (const remote::ListenError& error) {
    notListening(error.what());
    return;
  } catch (const transmit::TransmitError& error) {
    notListening(error.what());
    return;
  }
  inputs.sound = CurrentBuildInputs().sound;
  if (const std::string log = settings::Read(ini, settings::kLog); !log.empty()) inputs.log = path.parent_path() / log;
  if (loggersInputs_ == inputs) return;
  // Let go first: the same port is bound again.
  loggers_.reset();
  loggersInputs_ = inputs;
  LoggersNote1->setVisible(inputs.choice.on);
  if (!inputs.choice.on) return;
  // Handed to the windows' thread, and dropped once the window has gone.
  const auto onWindow = [alive = std::weak_ptr<void>(alive_)](std::function<void()> work) {
    Application::RunOnWindowsThread([alive, work = std::move(work)] {
      if (alive.lock()) work();
    });
  };
  remote::Observers observers{
      // The window has no place for the keyer's lines: its log has one for each message.
      .said = [](const std::string&) {},
      .keyed = [this, onWindow](transmit::SystemClock::time_point ended) {
        onWindow([this, ended] { LoggerKeyed(ended); });
      },
      .warned = [this, onWindow](const std::string& line) {
        onWindow([this, line] { ShowStatus(QString::fromStdString(settings::Capitalized(line))); });
      },
      .not_logged = [this, onWindow](const std::string& line) {
        onWindow([this, line] { ShowStatus(QString::fromStdString(line)); });
      },
  };
  try {
    loggers_ = std::make_unique<remote::Loggers>(inputs.choice.endpoint, transmitter_, inputs.station, inputs.sound,
                                                 inputs.log, std::move(observers));
  } catch (const remote::ListenError& error) {
    // The window goes on without them; the choice is tried again when a dialog closes.
    notListening(error.what());
    return;
  }
  loggers_->Start();
  const QString where = "Listening for loggers on " + QString::fromStdString(loggers_->Address());
  LoggersNote1->setText("loggers");
  LoggersNote1->setToolTip(where);
  LoggersNote1->setAccessibleDescription(where);
}

void TForm1::LoggerKeyed(transmit::SystemClock::time_point ended) {
  if (!loggers_) return;
  const QString when = QString::fromStdString(schedule::FormatUtcTime(ended));
  const QString said = "Listening for loggers on " + QString::fromStdString(loggers_->Address()) +
                       "; a logger keyed last at " + when;
  LoggersNote1->setText("logger " + when);
  LoggersNote1->setToolTip(said);
  LoggersNote1->setAccessibleDescription(said);
}

void TForm1::ShowStatus(const QString& text) {
  // A text too long for the line is cut short there and shown whole in its tooltip.
  const QString shown = Label1->fontMetrics().elidedText(text, Qt::ElideRight, Label1->contentsRect().width());
  Label1->setText(shown);
  Label1->setToolTip(shown == text ? QString() : text);
  // Read out after the line's name, "Status"; whole, as the tooltip shows it.
  Label1->setAccessibleDescription(text);
}

}  // namespace ui
