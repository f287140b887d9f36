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

// One line for a transmission made: when its first tone left, the text, how long it lasted and, on the clock,
// when it was planned.
void ReportSent(const transmit::Report& report, const Transmission& transmission, milliseconds length) {
  const auto firstTone = report.first_tone.value_or(SystemClock::now());
  std::cout << schedule::FormatUtcTimestamp(firstTone) << "  " << transmission.text << "  " << SecondsText(length);
  if (report.planned_first_tone) {
    const auto late = std::chrono::duration_cast<milliseconds>(firstTone - *report.planned_first_tone);
    std::cout << "  planned " << schedule::FormatUtcTimestamp(*report.planned_first_tone) << ", "
              << (late.count() >= 0 ? "+" : "") << late.count() << " ms";
  }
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

// A line that cannot go into the log goes to standard error, so that it is not lost. A live field that sent its
// fixed text is said in the message of a transmission that had none.
void AddToLog(const Beacon& beacon, const Transmission& transmission, transmit::Report report) {
  if (!beacon.log) return;
  std::vector<std::string> notes = transmission.notes;
  // Where the tone alone keys, as it always has, the log says nothing of it.
  if (beacon.station.key.type != transmit::KeyType::Sound) notes.push_back(KeyedBy(beacon.station, transmission.sound));
  for (const std::string& note : notes)
    report.message += (report.message.empty() ? "" : "; ") + note;
  const std::string line = transmit::LogLine(report, transmission.text, *transmission.sound.image);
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

}  // namespace

int RunBeacon(const Beacon& beacon, transmit::Transmitter& transmitter, const process::ServiceManager& service,
              std::stop_token stop) {
  // The status says how the transmitter is keyed where it is not by the tone alone.
  std::string keyedBy;
  const bool onTheClock = std::holds_alternative<schedule::OnTheClock>(beacon.rule);
  if (onTheClock && !schedule::SystemClockSynchronised()) Warn(schedule::kClockNotSynchronised);
  const Watchdog watchdog(service);
  schedule::Schedule plan(beacon.rule);
  std::optional<schedule::TimePoint> passedOverReported;
  std::optional<schedule::TimePoint> passedByReported;
  bool readySaid = false;
  std::string last = "none made yet";  // for the service's status
  long failuresInARow = 0;
  // The transmission built last, what the schedule is told of it, and the turn it was built for once its start
  // was near. The first is built at once, so that the schedule knows the preparation before it is needed, and
  // built again for its turn when its start is near.
  std::optional<Transmission> transmission;
  std::optional<Turn> builtFor;
  Timing timing;
  for (long made = 0; !stop.stop_requested() && (beacon.count == 0 || made < beacon.count); ++made) {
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
      const Turn turn = TurnOf(beacon.rule, start, made);
      if (!transmission || (near && builtFor != turn)) {
        auto built = Build(beacon, turn);
        if (auto* failure = std::get_if<std::string>(&built)) {
          notBuilt = std::move(*failure);
          break;
        }
        const bool first = !transmission;
        transmission = std::move(std::get<Transmission>(built));
        builtFor = near ? std::optional(turn) : std::nullopt;
        if (first) {
          const std::string keying = KeyedBy(beacon.station, transmission->sound);
          std::cout << settings::Capitalized(keying) << std::endl;
          if (beacon.station.key.type != transmit::KeyType::Sound) keyedBy = "; " + keying;
        }
        timing = TimingOf(transmitter, beacon, *transmission);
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
      const std::string status =
          "Next transmission at " + schedule::FormatUtcTime(start.firstToneAt) + "; " + last + keyedBy;
      if (readySaid) {
        service.Status(status);
      } else {
        service.Ready(status);
        readySaid = true;
      }
      if (near) break;
      if (!watchdog.WaitUntil(start.prepareAt - 1s, stop)) return 0;
    }
    transmit::Report report;
    if (notBuilt) {
      report.message = *notBuilt;
    } else {
      if (!watchdog.WaitUntil(start.prepareAt, stop)) return 0;
      service.Status("Transmitting, first tone at " + schedule::FormatUtcTime(start.firstToneAt) + "; " + last +
                     keyedBy);
      std::ranges::for_each(transmission->notes, Warn);
      const transmit::When when{onTheClock ? std::optional(start.firstToneAt) : std::nullopt};
      // After each transmission the sound plays as soon as it can, which may be after the start a wait overslept.
      const SystemClock::time_point due =
          std::max(start.firstToneAt, SystemClock::now() + timing.preparation) + timing.onAir;
      report = watchdog.Send(transmitter, beacon, *transmission, when, due, stop);
      AddToLog(beacon, *transmission, report);
    }
    plan.Finished(start);
    const std::string at = schedule::FormatUtcTime(report.first_tone.value_or(SystemClock::now()));
    switch (report.ending) {
      case transmit::Report::Ending::Sent:
        ReportSent(report, *transmission, timing.length);
        last = "last sent at " + at;
        failuresInARow = 0;
        break;
      case transmit::Report::Ending::Stopped:  // a transmission cut short is not reported as made
        return 0;
      case transmit::Report::Ending::NothingToSend:
        Fail(report.message);
        return 1;
      case transmit::Report::Ending::Failed:
      case transmit::Report::Ending::Busy:
        Fail(report.message);
        ++failuresInARow;
        last = "last failed at " + at +
               (failuresInARow > 1 ? " (" + std::to_string(failuresInARow) + " in a row)" : "") + ": " +
               report.message;
        if (beacon.max_failures != 0 && failuresInARow >= beacon.max_failures) {
          Fail("giving up: " +
               (failuresInARow == 1 ? std::string("the last transmission")
                                    : "the last " + std::to_string(failuresInARow) + " transmissions") +
               " failed (--max-failures " + std::to_string(beacon.max_failures) + ")");
          return 1;
        }
        break;
    }
  }
  return failuresInARow > 0 && !stop.stop_requested() ? 1 : 0;
}

}  // namespace beacon
