#pragma once

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "remote/Loggers.h"
#include "schedule/Decide.h"
#include "schedule/Schedule.h"
#include "synthesis/WaveBuilder.h"
#include "transmit/Transmitter.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace settings {
class IniFile;
}

namespace ui {

class LengthLimitedEdit;
class TForm2;
class TForm3;

// The beacon cycle's state for the whole run. The image is built on the first Start, and again by a later Start or
// repeat when the message or a setting the sound is built from has changed since; otherwise they play that image.
extern bool WaveReady;
// Ticks of Timer1 left until the next playback: ticks are 600 ms, so 100 make a minute.
extern std::int32_t TicksRemaining;

// The main window: the message, the beacon's status line and countdown, Start, Pause and Stop, and the menu.
class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Transmits through `transmitter`, which outlives the window. Ends with FormCreate.
  explicit TForm1(transmit::Transmitter& transmitter);

  // The Configure dialog: created after this window, hidden, and destroyed with it.
  TForm2* Form2 = nullptr;
  // The Help window: made by HelpWindow the first time it is asked for, then hidden, and destroyed with this window.
  TForm3* Form3 = nullptr;

  QFrame* Panel1;
  LengthLimitedEdit* Edit1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QPushButton* Start;
  QPushButton* Pause;
  QPushButton* Stop;
  QTimer* Timer1;
  // What runs, in figures: the time left (on the clock with the next start; after activity, when the next
  // identification is due), the schedule, the channel (with a busy input) and PTT.
  QStatusBar* StatusBar1;
  QLabel* Countdown1;
  QLabel* ScheduleNote1;
  QLabel* ChannelNote1;
  QLabel* PttNote1;
  // While the Transmitter dialog's choice has the window key for loggers: where it listens, and when a logger keyed
  // last; why not, where it cannot listen.
  QLabel* LoggersNote1;
  // While a run hears the channel: looks at it for changes, and asks the schedule again when one has come or the
  // time the last answer named has.
  QTimer* ChannelTimer1;
  // A mark at the end of the text box, shown while some typed characters will not sound; its tooltip names them.
  // Made when first shown.
  QAction* SkippedMark1 = nullptr;

  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* SaveWAVEAs1;
  QAction* Transmitter1;
  QAction* Schedule1;
  QAction* Programme1;
  QAction* SoundOutput1;
  QAction* N3;
  QAction* SendPunctuationandProsigns1;  // checkable; stored as Punctuation
  QAction* StandardKeying1;              // checkable; stored as Keying
  QAction* N1;
  QAction* Exit1;
  QAction* Configure1;
  QMenu* Help1;
  QAction* UsingKeyquill1;
  QAction* N2;
  QAction* About1;

  void FormCreate();
  void QueryClose();
  // The Help window, made now if it has not been: most runs never open it, and it would cost every start-up
  // 0.3 MB.
  TForm3& HelpWindow();
  // The keying File → Standard Keying chooses.
  synthesis::KeyingShape Keying() const;
  // Shows the message stored as LastText, bytes in any encoding, in Edit1, readably.
  void ShowStoredText(const std::string& stored);

  void SaveWAVEAs1Click();
  void Transmitter1Click();
  void Schedule1Click();
  void Programme1Click();
  void SoundOutput1Click();
  void SendPunctuationandProsigns1Click(bool checked);
  void StandardKeying1Click(bool checked);
  void Exit1Click();
  void Configure1Click();
  void UsingKeyquill1Click();
  void About1Click();

  // The file dialog of "Save WAVE As...": offered a file name, returns the path chosen, or an empty text when the
  // user cancels. Tests answer it in its place.
  std::function<QString(const QString& suggestedName)> SaveDialog1;

  // The beacon cycle. RecrdClick builds the image from the Configure dialog's controls; Start builds it if it is
  // not ready, arms the countdown and plays it; each tick counts down and plays it again at 0. On the clock (File →
  // Schedule...), Start arms the countdown to the next start of the schedule instead, and each start plays the
  // image with its first tone on the schedule's boundary and arms the countdown to the next. After activity, Start
  // sends nothing yet: it hears the channel through the busy input, and sends when the schedule says, at the end of
  // each communication and at least every so often during one. With a busy input, a transmission that the channel
  // kept back is tried again once it has been clear for the clear time: after each transmission as soon as it has,
  // on the clock while it still fits its slot.
  void RecrdClick();
  void StartClick();
  void PauseClick();
  void StopClick();
  void Timedout();
  void ChannelTimedout();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Object names, accessible names and descriptions, and Return on the buttons.
  void NameControls();
  // What the image would be built from now: the Configure dialog's controls, the sending choices, the message; or,
  // while a programme is set, the programme and the turn of the next transmission in place of the message.
  struct BuildInputs {
    synthesis::SoundSettings sound;
    std::string text;
    std::string programme = {};  // as the Programme setting holds it
    schedule::Turn turn = {};
    bool operator==(const BuildInputs&) const = default;
  };
  BuildInputs CurrentBuildInputs() const;
  bool BuildUnlessCurrent();
  // Builds the image of the programme's message for the turn; throws ProgrammeError for one the window cannot send.
  void BuildProgrammeImage(const BuildInputs& inputs);
  // The turn of the next transmission: on the clock, of the start armed; else the transmissions made so far.
  schedule::Turn NextTurn() const;
  // Whether the station as stored keys a rig through CAT, which a programme's band hops need.
  static bool StationHasCatRig();
  // WaveImage, or a programme's pieces, as the transmitter is given them, with the marks they were built with.
  synthesis::Sound BuiltSound() const;
  // Whether a sound is built and not released: WaveImage for a text, the pieces for a programme.
  bool SoundBuilt() const;
  // While a programme is set, the text box says that it is sent instead, and keeps the text for when it is not.
  void ShowProgrammeInUse();
  // While a transmission is on, what would start another, or open a window over it, is disabled.
  void EnableDuringTransmission(bool enabled);
  void EnableTimer1();
  int IntervalMinutes() const;
  // Plays the image, its first tone at `when`; returns what went wrong, said on the status line too (nothing when it
  // was sent as the settings stand).
  QString PlayWaveImage(transmit::When when = {});
  void StartOnTheClock(const schedule::OnTheClock& rule);
  // Arms the countdown to the schedule's next start, naming it on the status line.
  void ArmNextStart();
  void SendOnTheClock();
  // After activity: hears the channel, then lets the schedule decide at each change.
  void StartAfterActivity();
  void HearTheChannel();
  void ChannelOpened(const transmit::Report& report);
  void DecideAfterActivity();
  // A transmission the channel kept back: tried again as schedule::DecideAfterBusy says.
  void KeepBackForTheChannel(const schedule::Start& start);
  void DecideAfterBusy();
  // Shows a decision of the schedule once: on the status line, and in the status bar's countdown.
  void ShowDecision(const schedule::Action& action);
  // The station as the settings hold it now; nothing, said on the status line, when they cannot be used.
  std::optional<transmit::Station> StationOrSayWhyNot();
  // The schedule's next start for the image as built and this station.
  schedule::Decision NextDecision(const transmit::Station& station);
  void StopTransmission();
  void SaveWaveImage(const QString& path);
  void ShowStatus(const QString& text);
  // The status bar's figures. The countdown is worked out from the ticks left, or on the clock from the next start;
  // the schedule is the one Start began, or before any Start the stored one; PTT as the settings hold it, or as
  // the transmission on the air keys it.
  void ShowCountdown();
  void ShowSchedule(const settings::IniFile& ini);
  void ShowPtt(const transmit::PttSettings& ptt, bool keyed);
  void ShowChannel();
  void ShowStoredPtt(const settings::IniFile& ini);
  // Keys for loggers beside the window's own transmissions while the Transmitter dialog's choice says so, with the
  // station, the log and the Configure dialog's sound as they stand: bound again when any of them has changed, not
  // listening when the choice is off or the address cannot be had (said on the status line).
  void ListenForLoggers();
  void LoggerKeyed(transmit::SystemClock::time_point ended);
  void ShowSkippedCharacters();
  void StoreChoice(QAction& item, std::string_view key, std::string_view value);

  // Events run while the image is built. Meanwhile a Start is ignored, Configure and Save WAVE As are disabled and
  // a close waits for the build to end, so that nothing builds over the image or releases it before it is complete.
  bool building_ = false;
  bool closeAfterBuild_ = false;
  // A transmission is on: Stop and closing the window cut it off, and a close waits for it to end.
  std::optional<std::stop_source> transmission_;
  bool closeAfterTransmission_ = false;
  // What the image was built from.
  std::optional<BuildInputs> builtFrom_;
  synthesis::Timeline timeline_;  // of WaveImage, as it was built
  // A programme's sound, made a piece at a time as it is played or saved, so that an hour of carrier takes no more
  // memory than a second; none for a text, whose WaveImage holds it whole.
  std::function<synthesis::NextPiece()> pieces_;
  // A programme's marks that the transmitter sets the rig by, as built with WaveImage; none for a text.
  std::vector<synthesis::HopMark> hops_;
  std::vector<synthesis::LevelMark> levels_;
  std::string builtText_;         // what WaveImage sends, for the log and the status line
  std::vector<std::string> fieldNotes_;  // a programme's live fields that WaveImage sends the fixed text of
  // The Programme setting as read at start-up and after the Programme dialog; empty for the message alone.
  std::string programme_;
  long transmissionsMade_ = 0;  // sent, for a programme's turn after each transmission
  // On the clock: the run's schedule, the start the countdown is armed for, and what to say with the next start.
  std::optional<schedule::Schedule> plan_;
  std::optional<schedule::Start> nextStart_;
  // The rule the last Start began; Stop holds its countdown, and Resume goes on with it.
  std::optional<schedule::Rule> startedRule_;
  bool countdownStopped_ = true;
  QString aboutTheLastStart_;
  // After activity: the run's rule; nothing under the other rules. The clear time is every rule's.
  std::optional<schedule::AfterActivity> afterActivity_;
  std::chrono::milliseconds clearFor_{};
  // The run hears the channel through a busy input.
  bool hearing_ = false;
  std::optional<std::uint64_t> channelSeen_;
  std::optional<schedule::TimePoint> askAgainAt_;
  std::optional<schedule::Action> lastDecision_;
  QString identificationNote_;  // after activity, the status bar's countdown: when the next identification is due
  // A transmission the channel kept back, with its preparation and time on the air.
  std::optional<schedule::Start> keptBack_;
  std::chrono::milliseconds keptBackPreparation_{};
  std::chrono::milliseconds keptBackOnAir_{};
  transmit::Report::Ending lastEnding_ = transmit::Report::Ending::Sent;  // of the last transmission
  transmit::Transmitter& transmitter_;
  // LastText as read, and as Edit1 then showed it: while the text is unchanged, these bytes are what is stored.
  std::string storedText_;
  QString shownStoredText_;
  // Alive while the window is: a station opened off the windows' thread finds out whether it still is.
  std::shared_ptr<void> alive_ = std::make_shared<int>();
  std::jthread opening_;  // after alive_, so that it is joined before alive_ goes
  // What the loggers are keyed with, and the listener; last, so that their jobs have all ended before the rest goes.
  struct LoggersInputs {
    remote::ListenChoice choice;
    transmit::Station station;
    synthesis::SoundSettings sound;
    std::optional<std::filesystem::path> log;
    bool operator==(const LoggersInputs&) const = default;
  };
  std::optional<LoggersInputs> loggersInputs_;
  std::unique_ptr<remote::Loggers> loggers_;
};

}  // namespace ui
