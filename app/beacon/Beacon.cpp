#include "app/beacon/Beacon.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <iostream>
#include <new>
#include <string>
#include <variant>

#include "app/process/Diagnostics.h"
#include "audio/WaveFormat.h"
#include "schedule/DurationText.h"
#include "synthesis/ToneSynthesizer.h"
#include "transmit/RigKeyer.h"
#include "transmit/TransmissionLog.h"
#include "transmit/Wait.h"

namespace beacon {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using transmit::SystemClock;

void Warn(std::string_view warning) { process::ReportWarning(kProgram, warning); }
void Fail(std::string_view error) { process::ReportError(kProgram, error); }

std::string SecondsText(milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000);
  return text;
}

// One line for a transmission made: when its first tone left, the text, how long it lasted, on the clock when it
// was planned, and why it went where the channel decided it.
void ReportSent(const transmit::Report& report, const Transmission& transmission, milliseconds length,
                std::string_view why) {
  const auto firstTone = report.first_tone.value_or(SystemClock::now());
  std::cout << schedule::FormatUtcTimestamp(firstTone) << "  " << transmission.text << "  " << SecondsText(length);
  if (report.planned_first_tone) {
    const auto late = std::chrono::duration_cast<milliseconds>(firstTone - *report.planned_first_tone);
    std::cout << "  planned " << schedule::FormatUtcTimestamp(*report.planned_first_tone) << ", "
              << (late.count() >= 0 ? "+" : "") << late.count() << " ms";
  }
  if (!why.empty()) std::cout << "  " << why;
  std::cout << std::endl;
}

// How the transmitter is keyed, for the start-up line, the status and the log: "keyed by the tone on default",
// "keyed by DTR of /dev/ttyUSB0, with a sidetone", "keyed by RIG (Hamlib model 2 at localhost:4532) at 22 wpm" (the
// speed of the sound's first text, as the rig's keyer is set to it).
std::string KeyedBy(const transmit::Station& station, const synthesis::Sound& sound) {
  const transmit::KeySettings& key = station.key;
  if (key.type == transmit::KeyType::Sound) return "keyed by the tone on " + station.device;
  std::string text = "keyed by " + std::string(transmit::KeyTypeName(key.type));
  if (key.type == transmit::KeyType::Rig) {
    text += " (Hamlib model " + std::to_string(station.ptt.rigModel) +
            (station.ptt.rigPort.empty() ? "" : " at " + station.ptt.rigPort) + ")";
    if (!sound.timeline.texts.empty())
      text += " at " + std::to_string(transmit::KeyerSpeed_wpm(sound.timeline.texts.front().unit_ms)) + " wpm";
  } else {
    text += " of " + key.port;
  }
  return text + (key.sidetone ? ", with a sidetone on " + station.device : "");
}

// A line that cannot go into the log goes to standard error, so that it is not lost. Why it went where the channel
// decided it, and a live field that sent its fixed text, are said in its message.
void AddToLog(const Beacon& beacon, const Transmission& transmission, transmit::Report report, std::string_view why) {
  if (!beacon.log) return;
  if (!why.empty() && report.ending == transmit::Report::Ending::Sent) report.message = why;
  std::vector<std::string> notes = transmission.notes;
  // Where the tone alone keys, as it always has, the log says nothing of it.
  if (beacon.station.key.type != transmit::KeyType::Sound) notes.push_back(KeyedBy(beacon.station, transmission.sound));
  for (const std::string& note : notes)
    report.message += (report.message.empty() ? "" : "; ") + note;
  const std::string line = transmit::LogLine(report, transmission.text, transmission.sound.timeline.frame_count);
  try {
    transmit::AppendToLog(*beacon.log, line);
  } catch (const transmit::LogError& error) {
    Fail(std::string(error.what()) + "; not logged: " + line.substr(0, line.size() - 1));
  }
}

// The service manager's watchdog (WatchdogSec=), pinged by the loop that transmits at half its interval: while the
// loop waits for a start, and while a transmission is on until the time it should have ended. A loop stuck anywhere,
// in a transmission that has not ended when it should (a sound server or a rig that does not answer), pings no more,
// and once WatchdogSec passes without a ping the service manager restarts the beacon. Without a watchdog the waits are
// plain ones.
class Watchdog {
 public:
  explicit Watchdog(const process::ServiceManager& service) : service_(service) {
    if (const auto interval = service.WatchdogInterval())
      step_ = std::max(*interval / 2, std::chrono::microseconds(1));
  }

  // transmit::WaitUntil, pinging meanwhile.
  template <class Clock, class Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop) const {
    if (!step_) return transmit::WaitUntil(deadline, stop);
    for (;;) {
      service_.PingWatchdog();
      const auto next = Clock::now() + *step_;
      if (next >= deadline) return transmit::WaitUntil(deadline, stop);
      if (!transmit::WaitUntil(next, stop)) return false;
    }
  }

  // Waits for a change of the channel after `seen` until `until`, pinging meanwhile; false on a stop.
  bool WaitForChange(const transmit::Channel& channel, std::uint64_t seen, SystemClock::time_point until,
                     std::stop_token stop) const {
    if (!step_) return channel.WaitForChange(seen, until, stop);
    for (;;) {
      service_.PingWatchdog();
      const auto next = SystemClock::now() + *step_;
      if (next >= until) return channel.WaitForChange(seen, until, stop);
      if (!channel.WaitForChange(seen, next, stop)) return false;
      if (channel.Changes() != seen) return true;
    }
  }

  // Transmitter::Send, pinging until `due`.
  transmit::Report Send(transmit::Transmitter& transmitter, const Beacon& beacon, const Transmission& transmission,
                        transmit::When when, SystemClock::time_point due, std::stop_token stop) const {
    if (!step_) return transmitter.Send(beacon.station, transmission.sound, when, stop);
    // Shared with the transmitter's thread, which may still be inside set_value when this one has the report.
    const auto ended = std::make_shared<std::promise<transmit::Report>>();
    std::future<transmit::Report> report = ended->get_future();
    transmitter.StartSending(beacon.station, transmission.sound, when, stop,
                             [ended](const transmit::Report& done) { ended->set_value(done); });
    do {
      if (SystemClock::now() < due) service_.PingWatchdog();
    } while (report.wait_for(*step_) != std::future_status::ready);
    return report.get();
  }

 private:
  const process::ServiceManager& service_;
  std::optional<std::chrono::microseconds> step_;  // half the watchdog's interval; nothing without a watchdog
};

// What the schedule is told of a transmission: what it needs before its first tone, and its time on the air.
struct Timing {
  milliseconds length{};
  milliseconds preparation{};
  milliseconds onAir{};
};

Timing TimingOf(transmit::Transmitter& transmitter, const Beacon& beacon, const Transmission& transmission) {
  const synthesis::Sound& sound = transmission.sound;
  return {audio::DurationOf<milliseconds>(sound.timeline.frame_count, synthesis::kFramesPerSecond),
          transmitter.Preparation(beacon.station, sound), transmitter.OnAir(beacon.station, sound)};
}

// The transmission of `turn`, or why it cannot be built.
std::variant<Transmission, std::string> Build(const Beacon& beacon, const Turn& turn) {
  try {
    return beacon.build(turn);
  } catch (const synthesis::ProgrammeError& refusal) {
    return std::string(refusal.what()) + ": not sent";
  } catch (const std::bad_alloc&) {
    return std::string(synthesis::kNotEnoughMemory) + ": not sent";
  }
}


// One run of the beacon: what it has said and how its transmissions went, for the status and the exit status.
class Run {
 public:
  Run(const Beacon& beacon, transmit::Transmitter& transmitter, const process::ServiceManager& service,
      StatusLine& status, std::stop_token stop)
      : beacon_(beacon), transmitter_(transmitter), channel_(transmitter.HeardChannel()), status_(status),
        watchdog_(service), stop_(stop) {}

  int OnSchedule();
  int AfterActivity();

 private:
  // What became of a transmission: on to the next one, or the exit status the beacon ends with.
  using Outcome = std::optional<int>;

  // The first line: how the transmitter is keyed, which the status says too where it is not by the tone alone.
  void SayKeying(const Transmission& first);
  void SayStatus(const std::string& status);
  // The channel's state where a busy input hears it, for the status.
  std::string ChannelNote() const;
  // Sends `transmission` and says what became of it; a transmission that the channel kept from being keyed is
  // said as such and left to the caller to decide on.
  transmit::Report Send(const Transmission& transmission, const Timing& timing, transmit::When when,
                        SystemClock::time_point startAt, std::string_view why = {});
  Outcome Took(const transmit::Report& report, const Transmission& transmission, const Timing& timing,
               std::string_view why);
  // A decision of the schedule on the channel, said once as it changes.
  void SayDecision(const schedule::Action& action);
  // After a transmission of a start that the channel kept from being keyed: tries again once the channel has been
  // clear for --clear-for, while the slot of a start on the clock still holds it, as DecideAfterBusy says.
  transmit::Report TryAgain(const schedule::Start& start, const Transmission& transmission, const Timing& timing,
                            transmit::Report report);

  const Beacon& beacon_;
  transmit::Transmitter& transmitter_;
  const transmit::Channel& channel_;
  StatusLine& status_;
  const Watchdog watchdog_;
  std::stop_token stop_;
  std::string keyedBy_;
  std::string last_ = "none made yet";
  long failuresInARow_ = 0;
  std::optional<schedule::Action> lastDecision_;
};

void Run::SayKeying(const Transmission& first) {
  const std::string keying = KeyedBy(beacon_.station, first.sound);
  std::cout << settings::Capitalized(keying) << std::endl;
  if (beacon_.station.key.type != transmit::KeyType::Sound) keyedBy_ = "; " + keying;
}

void Run::SayStatus(const std::string& status) { status_.Say(status + ChannelNote() + "; " + last_ + keyedBy_); }

std::string Run::ChannelNote() const { return channel_.Heard() ? "; " + channel_.Describe() : std::string(); }

void Run::SayDecision(const schedule::Action& action) {
  if (lastDecision_ && lastDecision_->kind == action.kind && lastDecision_->reason == action.reason &&
      lastDecision_->dueBy == action.dueBy)
    return;
  lastDecision_ = action;
  std::cout << action.Describe() << std::endl;
}

transmit::Report Run::Send(const Transmission& transmission, const Timing& timing, transmit::When when,
                           SystemClock::time_point startAt, std::string_view why) {
  status_.Say("Transmitting, first tone at " +
              schedule::FormatUtcTime(when.first_tone.value_or(startAt + timing.preparation)) + ChannelNote() + "; " +
              last_ + keyedBy_);
  std::ranges::for_each(transmission.notes, Warn);
  // Played as soon as it can, a sound may leave after the start a wait overslept.
  const SystemClock::time_point due =
      std::max(when.first_tone.value_or(startAt), SystemClock::now() + timing.preparation) + timing.onAir;
  transmit::Report report = watchdog_.Send(transmitter_, beacon_, transmission, when, due, stop_);
  AddToLog(beacon_, transmission, report, why);
  if (report.ending == transmit::Report::Ending::ChannelBusy)
    Warn(schedule::FormatUtcTime(SystemClock::now()) + " " + report.message);
  return report;
}

Run::Outcome Run::Took(const transmit::Report& report, const Transmission& transmission, const Timing& timing,
                       std::string_view why) {
  const std::string at = schedule::FormatUtcTime(report.first_tone.value_or(SystemClock::now()));
  switch (report.ending) {
    case transmit::Report::Ending::Sent:
      ReportSent(report, transmission, timing.length, why);
      last_ = "last sent at " + at;
      failuresInARow_ = 0;
      return std::nullopt;
    case transmit::Report::Ending::Stopped:  // a transmission cut short is not reported as made
      return 0;
    case transmit::Report::Ending::NothingToSend:
      Fail(report.message);
      return 1;
    case transmit::Report::Ending::ChannelBusy:  // said as it came; not a failure of the station's
      last_ = "last not keyed at " + at + ": channel busy";
      return std::nullopt;
    case transmit::Report::Ending::Failed:
    case transmit::Report::Ending::Busy:
      break;
  }
  Fail(report.message);
  ++failuresInARow_;
  last_ = "last failed at " + at + (failuresInARow_ > 1 ? " (" + std::to_string(failuresInARow_) + " in a row)" : "") +
          ": " + report.message;
  if (beacon_.max_failures != 0 && failuresInARow_ >= beacon_.max_failures) {
    Fail("giving up: " +
         (failuresInARow_ == 1 ? std::string("the last transmission")
                               : "the last " + std::to_string(failuresInARow_) + " transmissions") +
         " failed (--max-failures " + std::to_string(beacon_.max_failures) + ")");
    return 1;
  }
  return std::nullopt;
}

transmit::Report Run::TryAgain(const schedule::Start& start, const Transmission& transmission, const Timing& timing,
                               transmit::Report report) {
  const bool onTheClock = std::holds_alternative<schedule::OnTheClock>(beacon_.rule);
  lastDecision_.reset();
  while (report.ending == transmit::Report::Ending::ChannelBusy && !stop_.stop_requested()) {
    const std::uint64_t seen = channel_.Changes();
    const SystemClock::time_point now = SystemClock::now();
    const schedule::Action action =
        schedule::DecideAfterBusy(beacon_.clear_for, start, timing.preparation, timing.onAir, channel_.Timeline(), now);
    SayDecision(action);
    if (action.kind == schedule::Action::Kind::Skip) {
      Warn(std::string(transmission.text) + " of " + schedule::FormatUtcTime(start.firstToneAt) +
           " skipped: channel busy");
      return report;
    }
    if (action.kind == schedule::Action::Kind::Send) {
      // On the clock, the first tone as soon as it can be, inside the slot; after each transmission, at once.
      const transmit::When when{onTheClock ? std::optional(now + timing.preparation) : std::nullopt};
      report = Send(transmission, timing, when, now);
      continue;
    }
    SayStatus("Waiting for the channel to clear");
    if (!watchdog_.WaitForChange(channel_, seen, action.askAgainAt.value_or(now + 24h), stop_)) break;
  }
  if (stop_.stop_requested() && report.ending == transmit::Report::Ending::ChannelBusy)
    report.ending = transmit::Report::Ending::Stopped;
  return report;
}

int Run::OnSchedule() {
  const bool onTheClock = std::holds_alternative<schedule::OnTheClock>(beacon_.rule);
  if (onTheClock && !schedule::SystemClockSynchronised()) Warn(schedule::kClockNotSynchronised);
  schedule::Schedule plan(beacon_.rule);
  std::optional<schedule::TimePoint> passedOverReported;
  std::optional<schedule::TimePoint> passedByReported;
  // The transmission built last, what the schedule is told of it, and the turn it was built for once its start
  // was near. The first is built at once, so that the schedule knows the preparation before it is needed, and
  // built again for its turn when its start is near.
  std::optional<Transmission> transmission;
  std::optional<Turn> builtFor;
  Timing timing;
  for (long made = 0; !stop_.stop_requested() && (beacon_.count == 0 || made < beacon_.count); ++made) {
    // Asked again after every wait, which may oversleep (a suspended machine, a clock set forward). The
    // transmission is built once its start is near, for that start, and the schedule asked again with its length.
    schedule::Start start;
    std::optional<std::string> notBuilt;
    for (;;) {
      const schedule::Decision next = plan.Next(timing.preparation, timing.onAir);
      const std::string_view text = transmission ? std::string_view(transmission->text) : "the transmission";
      if (const auto* overrun = std::get_if<schedule::Overrun>(&next)) {
        Fail(overrun->Describe(text) + ": nothing is sent");
        return 1;
      }
      start = std::get<schedule::Start>(next);
      const bool near = start.prepareAt - schedule::SystemClock().Now() <= 1s;
      const Turn turn = TurnOf(beacon_.rule, start, made);
      if (!transmission || (near && builtFor != turn)) {
        auto built = Build(beacon_, turn);
        if (auto* failure = std::get_if<std::string>(&built)) {
          notBuilt = std::move(*failure);
          break;
        }
        const bool first = !transmission;
        transmission = std::move(std::get<Transmission>(built));
        builtFor = near ? std::optional(turn) : std::nullopt;
        if (first) SayKeying(*transmission);
        timing = TimingOf(transmitter_, beacon_, *transmission);
        continue;
      }
      if (start.passedOver && start.passedOver->boundary != passedOverReported) {
        Warn(start.passedOver->Describe(text) + " at " + schedule::FormatUtcTime(start.passedOver->boundary) +
             ": not sent then");
        passedOverReported = start.passedOver->boundary;
      }
      if (start.passedBy) {
        for (const schedule::TimePoint boundary : start.passedBy->boundaries) {
          if (passedByReported && boundary <= *passedByReported) continue;
          Warn(start.passedBy->Describe(text) + " at " + schedule::FormatUtcTime(boundary) + ": not sent then");
          passedByReported = boundary;
        }
      }
      SayStatus("Next transmission at " + schedule::FormatUtcTime(start.firstToneAt));
      if (near) break;
      if (!watchdog_.WaitUntil(start.prepareAt - 1s, stop_)) return 0;
    }
    transmit::Report report;
    if (notBuilt) {
      report.message = *notBuilt;
    } else {
      if (!watchdog_.WaitUntil(start.prepareAt, stop_)) return 0;
      const transmit::When when{onTheClock ? std::optional(start.firstToneAt) : std::nullopt};
      report = TryAgain(start, *transmission, timing, Send(*transmission, timing, when, start.firstToneAt));
    }
    plan.Finished(start);
    if (const Outcome outcome = Took(report, *transmission, timing, {})) return *outcome;
  }
  return failuresInARow_ > 0 && !stop_.stop_requested() ? 1 : 0;
}

int Run::AfterActivity() {
  const schedule::AfterActivity& rule = *beacon_.after_activity;
  std::optional<Transmission> transmission;
  std::optional<long> builtFor;
  Timing timing;
  for (long made = 0; !stop_.stop_requested() && (beacon_.count == 0 || made < beacon_.count);) {
    const std::uint64_t seen = channel_.Changes();
    const SystemClock::time_point now = SystemClock::now();
    // Built again for each identification, its live fields read for it; the first at once, for its preparation.
    const Turn turn{made, std::chrono::floor<std::chrono::minutes>(now)};
    if (builtFor != made) {
      auto built = Build(beacon_, turn);
      // Tried again at once, it would fail again at once: the beacon ends, for its service manager to restart.
      if (auto* failure = std::get_if<std::string>(&built)) {
        Fail(*failure);
        return 1;
      }
      if (!transmission) SayKeying(std::get<Transmission>(built));
      transmission = std::move(std::get<Transmission>(built));
      builtFor = made;
      timing = TimingOf(transmitter_, beacon_, *transmission);
    }
    const schedule::Timeline timeline = channel_.Timeline();
    schedule::Action action = schedule::Decide(rule, timeline, now);
    // The latest moment within the preparation: decided for that moment, so that a first tone sent over activity
    // leaves at it.
    const bool latestNear = action.dueBy && now + timing.preparation >= *action.dueBy;
    if (action.kind == schedule::Action::Kind::Wait && latestNear) {
      const schedule::Action atLatest = schedule::Decide(rule, timeline, *action.dueBy);
      if (atLatest.reason == schedule::Action::Reason::SentOverActivity) action = atLatest;
    }
    SayDecision(action);
    if (action.kind == schedule::Action::Kind::Send) {
      const bool over = action.reason == schedule::Action::Reason::SentOverActivity;
      const transmit::When when{over ? std::optional(std::max(*action.dueBy, now + timing.preparation))
                                     : std::nullopt,
                                over};
      const std::string_view why = over ? "sent over activity" : "after activity";
      const transmit::Report report = Send(*transmission, timing, when, now, why);
      if (const Outcome outcome = Took(report, *transmission, timing, why)) return *outcome;
      if (report.ending != transmit::Report::Ending::ChannelBusy) ++made;
      lastDecision_.reset();
      continue;
    }
    SayStatus(action.reason == schedule::Action::Reason::NoActivity
                  ? std::string("No activity since the last identification: nothing is due")
                  : "Identification due by " + schedule::FormatUtcTime(*action.dueBy));
    // Woken the preparation before the latest moment, to send over activity then.
    SystemClock::time_point until = action.askAgainAt.value_or(now + 24h);
    if (action.askAgainAt && action.dueBy && !latestNear && *action.askAgainAt >= *action.dueBy)
      until = *action.dueBy - timing.preparation;
    if (!watchdog_.WaitForChange(channel_, seen, until, stop_)) return 0;
  }
  return failuresInARow_ > 0 && !stop_.stop_requested() ? 1 : 0;
}

}  // namespace

void StatusLine::Say(const std::string& status) {
  const std::lock_guard lock(mutex_);
  status_ = status;
  if (readySaid_) {
    service_.Status(status_ + loggers_);
  } else {
    service_.Ready(status_ + loggers_);
    readySaid_ = true;
  }
}

void StatusLine::SayLoggers(const std::string& note) {
  const std::lock_guard lock(mutex_);
  loggers_ = note;
  if (readySaid_) service_.Status(status_ + loggers_);
}

int RunBeacon(const Beacon& beacon, transmit::Transmitter& transmitter, const process::ServiceManager& service,
              StatusLine& status, std::stop_token stop) {
  Run run(beacon, transmitter, service, status, stop);
  return beacon.after_activity ? run.AfterActivity() : run.OnSchedule();
}

int WaitWhileListening(const std::string& status, const process::ServiceManager& service, StatusLine& line,
                       std::stop_token stop) {
  line.Say(status);
  const Watchdog watchdog(service);
  while (watchdog.WaitUntil(std::chrono::steady_clock::now() + 24h, stop)) {
  }
  return 0;
}

}  // namespace beacon
