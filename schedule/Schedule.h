#pragma once

// When the next transmission starts, by one of two rules that the window and keyquill-beacon ask alike:
// - after each transmission: the interval after the previous transmission ended, as Keyquill has always done;
// - on the clock: on boundaries counted from UTC midnight, as a repeater identifies every 10 minutes, beacons
//   sharing a frequency take turns (IARU/NCDXF: 10-second slots in a 3-minute cycle; VHF clusters one minute in
//   five) and ARDF transmitters send in their own minute of a 5-minute cycle.
//
// The module only decides. It never waits: the caller waits, keys PTT the lead time before the first tone and
// plays the sound so that its first tone leaves at the time given. Time is read from a Clock, the system clock
// outside the tests.
//
// A run, on either rule:
//
//   schedule::Schedule schedule(rule);                    // throws ScheduleError for a rule it cannot keep
//   for (;;) {
//     const schedule::Decision next = schedule.Next(preparation, onAir);
//     if (const auto* overrun = std::get_if<schedule::Overrun>(&next)) { report overrun->Describe(text); stop; }
//     const schedule::Start& start = std::get<schedule::Start>(next);
//     if (start.prepareAt - clock.Now() > margin) { wait until about start.prepareAt - margin; continue; }
//     transmit with the first tone at start.firstToneAt;
//     schedule.Finished(start);
//   }
//
// Waits oversleep (a suspended machine, a clock stepped forward, a transmission that failed slowly), so the caller
// asks again after every wait and hands over only a start that is still ahead: a boundary already missed is
// never sent late, the next reachable one is given instead.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/ScheduleError.h"

namespace schedule {

// The next transmission starts `interval` after the previous one ended; the first starts at once.
struct AfterEachTransmission {
  // The window and keyquill-beacon offer 1 to 180 minutes. Any positive interval is kept, so that the beacon's
  // tests can run on shortened minutes.
  std::chrono::milliseconds interval{};

  bool operator==(const AfterEachTransmission&) const = default;
};

// Transmissions start on the boundaries UTC midnight + offset + k x period: "every 10m at +0s", "every 5m at +2m",
// "every 3m at +50s" with a slot of 10s.
//
// The count starts again at every UTC midnight, so the boundaries fall on the same times every day. Where the
// period does not divide a day (7 minutes: 205 of them and 5 minutes over), the last period of a day ends at the
// next day's first boundary and is the shorter one: start to start is never longer than the period, which is
// what a repeater's identification every 10 minutes needs. A slot never reaches past the next boundary, so the
// slot of a day's last, short period may be cut short too.
//
// UTC is the only time here: a change of local time (summer time) moves nothing.
struct OnTheClock {
  std::chrono::seconds period{};  // start to start, 1s to 24h
  std::chrono::seconds offset{};  // into the period, from 0s to less than the period
  // How long a transmission may last from its boundary, tail included, 1s up to the period; nothing: the period.
  std::optional<std::chrono::seconds> slot{};

  bool operator==(const OnTheClock&) const = default;
};

using Rule = std::variant<AfterEachTransmission, OnTheClock>;

// Throws ScheduleError, naming the values, for a rule the schedule cannot keep: an interval of zero or less; a
// period outside 1s to 24h; an offset below 0s or not less than the period; a slot outside 1s to the period.
void CheckRule(const Rule& rule);

// A transmission that would not end, tail included, inside its slot, and so is not sent in it.
struct Overrun {
  TimePoint boundary;               // the slot's start; of a transmission too long for every slot, the next one
  std::chrono::milliseconds onAir;  // the transmission, from its first tone to the end of its tail
  std::chrono::milliseconds slot;   // the slot's length there

  // "DL0ABC takes 12.4s with its tail; its slot is 10s", `text` naming the transmission. The transmission's
  // length is rounded up to a tenth of a second, so that one that overruns never reads as short enough.
  std::string Describe(std::string_view text) const;

  bool operator==(const Overrun&) const = default;
};

// On the clock, boundaries after the last slot sent in that the transmission there, from its first tone to the end
// of its tail (`onAir`), and the next one's preparation ran past: the period is too short for them, and these
// boundaries are not sent in. Missed for any other reason (a suspended machine, a clock set forward, a transmission
// that failed slowly) they are skipped without a word, as there could be thousands.
struct PassedBy {
  std::vector<TimePoint> boundaries;
  std::chrono::milliseconds onAir;
  std::chrono::milliseconds preparation;
  std::chrono::seconds period;

  // "DL0ABC takes 1.3s with its tail and 0.4s to prepare, longer than the period 1s", rounded up to tenths.
  std::string Describe(std::string_view text) const;

  bool operator==(const PassedBy&) const = default;
};

// When the next transmission starts.
struct Start {
  TimePoint firstToneAt;  // the first tone leaves at this time: on the clock, a boundary
  TimePoint prepareAt;    // firstToneAt less the preparation asked for: key PTT and open the sound from here
  // On the clock, when the slot ends: the tail must be over by then. Nothing after each transmission.
  std::optional<TimePoint> slotEndAt{};
  // On the clock, a slot between now and firstToneAt that the transmission would have overrun: the short last
  // slot of a day whose period does not divide it (see OnTheClock). Given at every ask until that slot has passed,
  // so report it once, by its boundary.
  std::optional<Overrun> passedOver{};
  // On the clock, the boundaries the last transmission and this one's preparation ran past; given at every ask
  // until this start is used, so report each once.
  std::optional<PassedBy> passedBy{};

  bool operator==(const Start&) const = default;
};

// A start, or the reason why there is none: a transmission too long for every slot, which is never sent.
using Decision = std::variant<Start, Overrun>;

// One run of transmissions under one rule (the window makes one for every Start, the beacon one for its life).
// `clock` must outlive the schedule. Not for use from two threads at once.
class Schedule {
 public:
  // Throws ScheduleError for a rule that CheckRule refuses.
  explicit Schedule(Rule rule, const Clock& clock = SystemClock());

  // When the next transmission starts, asked at any time and as often as needed (a countdown may ask every tick).
  // `preparation` is what the caller needs before the first tone: the PTT lead plus the start-up of the sound
  // path; `onAir` is the transmission's time on the air from its first tone to its end, the sound after the first
  // tone plus the PTT tail.
  //
  // After each transmission: prepareAt is the interval (plus any time held) after the previous transmission
  // ended, or now if that has passed or there was none; firstToneAt is `preparation` later.
  //
  // On the clock: the first boundary at least `preparation` from now whose slot holds `onAir`, so that any
  // boundary missed is skipped, never caught up in a burst. The slot last sent in is never given again, even
  // when the clock has been stepped back into it: the boundary after it is given instead. A clock stepped back by
  // more than a period (set wrong by hours or days, then put right) goes on from its new time instead, so that
  // the station is not silent for as long as the clock went back.
  Decision Next(std::chrono::milliseconds preparation, std::chrono::milliseconds onAir);

  // Tells the schedule that `start` has been used, and ended now: call it after every transmission, a failed one
  // too, so that a failed one is not repeated in its slot and the interval counts from its end.
  void Finished(const Start& start);

  // The countdown was held (the window's Pause) for `held`: after each transmission, the next start moves that
  // much later. On the clock nothing moves; the boundaries that passed meanwhile are simply skipped.
  void Held(std::chrono::milliseconds held);

 private:
  Decision NextOnTheClock(const OnTheClock& rule, TimePoint now, std::chrono::milliseconds preparation,
                          std::chrono::milliseconds onAir) const;

  Rule rule_;
  const Clock& clock_;
  std::optional<TimePoint> lastEnd_;
  std::chrono::milliseconds held_{};
  std::optional<TimePoint> lastSlot_;
};

// Which transmission of a run is sent, for a programme of several messages sent in turn.
struct Turn {
  // On the clock, the boundary's number counted from the epoch, so that a restart keeps the clock's rotation;
  // after each transmission, the transmissions made before it.
  std::int64_t slot_number = 0;
  // The minute of the planned first tone, all that a utc field reads of it.
  std::chrono::sys_time<std::chrono::minutes> planned_start{};
  bool operator==(const Turn&) const = default;
};

// The turn of a start the schedule gave, `made` transmissions into the run.
Turn TurnOf(const Rule& rule, const Start& start, long made);

}  // namespace schedule
