#pragma once

// What to do next on a channel that Keyquill hears: a pure function of what happened on it (a timeline of events)
// and of the clock, so that every rule is tested as decisions, without sleeping.
//
// Two questions are answered here:
// - after activity: identify because the station transmitted, at the end of each communication and at least every
//   so often during one (47 CFR 97.119(a): 10 minutes), never while the station is idle;
// - a transmission of the other rules that the clear-channel check refused as "channel busy": when to try again
//   (after each transmission), or whether it still fits its slot (on the clock).
//
// The caller keeps one Timeline, adds every event as it comes, and asks again at every event and at the time the
// last answer gives:
//
//   schedule::Timeline timeline;                           // the channel clear, nothing heard yet
//   for (;;) {
//     const schedule::Action action = schedule::Decide(rule, timeline, clock.Now());
//     log action.Describe() when it differs from the last one;
//     if (action.kind == schedule::Action::Kind::Send) { add SendingBegan; transmit; add Sent; continue; }
//     wait for the next event, at most until action.askAgainAt; add it;
//   }

#include <chrono>
#include <optional>
#include <string>

#include "schedule/Clock.h"
#include "schedule/Schedule.h"

namespace schedule {

// One thing that happened on the channel, at its time. Events are added in the order they happened.
struct Event {
  enum class Kind {
    // Activity: the busy input busy, or the rig keyed by someone else. What the station identifies for.
    ActivityBegan,
    ActivityEnded,
    // The channel as the busy input has it. A lost input is busy without being activity: nothing is keyed blind,
    // and nothing is identified for.
    ChannelBusy,
    ChannelClear,
    // Keyquill's own transmission: its first tone, and its end (tail included).
    SendingBegan,
    Sent,
  };
  Kind kind;
  TimePoint at;
};

// What the events have left: the state of the channel and what has been heard since the last identification.
// Small and of fixed size however long the timeline, so that the caller keeps this instead of the events.
class Timeline {
 public:
  // A channel clear since long ago and no activity: a station without a busy input.
  Timeline() = default;

  void Add(const Event& event);

  bool Busy() const { return busy_ || ActivityOn(); }
  // Activity that the station identifies for; the station's own signal on its receiver is not (see Add).
  bool ActivityOn() const { return activity_ && !echo_; }
  // Since when the channel has been clear and without activity; meaningful while !Busy().
  TimePoint ClearSince() const;
  // The first activity since the last identification; nothing when there has been none.
  std::optional<TimePoint> FirstActivity() const { return firstActivity_; }
  // When the last activity ended; nothing while it goes on or before any.
  std::optional<TimePoint> ActivityEndedAt() const { return activityEndedAt_; }
  // The first tone of the last identification.
  std::optional<TimePoint> LastSentAt() const { return lastSentAt_; }

 private:
  bool busy_ = false;
  TimePoint channelClearAt_{};
  bool activity_ = false;
  // The activity now on began while Keyquill was sending: its own signal on its own receiver.
  bool echo_ = false;
  std::optional<TimePoint> activityEndedAt_;
  std::optional<TimePoint> firstActivity_;
  std::optional<TimePoint> sendingSince_;
  bool activityWhenSendingBegan_ = false;
  std::optional<TimePoint> lastSentAt_;
};

// Identification after activity: `--after-activity 10m` and the timings that go with it.
struct AfterActivity {
  // The longest time from the first activity since the last identification to the next: 30s to 60m.
  std::chrono::milliseconds longest{};
  // How long activity must have stopped to end a communication: 1s to 10m.
  std::chrono::milliseconds quiet{5000};
  // How long the channel must have been clear before Keyquill keys: 500ms to 1m.
  std::chrono::milliseconds clearFor{2000};
  // The least time from one identification's first tone to the next's: 10s to 60m. It wins over `longest`.
  std::chrono::milliseconds minSpacing{60000};
  // At the latest moment a busy channel waits for its first clear moment instead of being sent over (a shared
  // simplex channel rather than a repeater).
  bool yield = false;

  bool operator==(const AfterActivity&) const = default;
};

// Throws ScheduleError, naming the value and its range, for timings outside the ranges above.
void CheckAfterActivity(const AfterActivity& rule);

// What to do now, and why, in words for the log.
struct Action {
  enum class Kind {
    Wait,  // nothing now: ask again at the next event or at askAgainAt
    Send,  // key now; the first tone follows after the preparation
    Skip,  // give this transmission up (its slot can no longer hold it)
  };
  enum class Reason {
    NoActivity,        // nothing heard since the last identification: nothing is due, however long
    Due,               // activity heard: the identification is due by dueBy, once the communication ends
    DeferredBusy,      // the channel is busy (or not yet clear for long enough)
    Clear,             // the channel is clear, for long enough
    SentOverActivity,  // the latest moment has come on a busy channel: sent anyway
    SkippedBusy,       // the channel did not clear in time for the transmission to fit its slot
  };
  Kind kind = Kind::Wait;
  Reason reason = Reason::NoActivity;
  TimePoint at{};                         // when decided
  std::optional<TimePoint> askAgainAt{};  // Wait: the answer changes then if no event comes first
  // After activity, the latest moment for the identification; on the clock, the last moment to key in the slot.
  std::optional<TimePoint> dueBy{};
  std::optional<TimePoint> activitySince{};  // after activity: the first activity since the last identification

  // One log line: "2026-12-15 14:30:05.000 UTC identification due by 14:40:00 UTC (activity began 14:30:00 UTC)".
  std::string Describe() const;

  bool operator==(const Action&) const = default;
};

// After activity: when the identification goes. Nothing is due without activity since the last identification.
// With activity, it goes at the first moment the channel has been clear for `clearFor` once activity has stopped for
// `quiet`, and at the latest `longest` after the first activity (both not before `minSpacing` after the last); at
// that latest moment a busy channel is sent over, unless `yield`, which waits for its first clear moment.
Action Decide(const AfterActivity& rule, const Timeline& timeline, TimePoint now);

// A transmission the clear-channel check refused as "channel busy", to be tried again. Sent once the channel has
// been clear for `clearFor`. Of a start with a slot (on the clock), only while the transmission still fits: keyed
// by `preparation` before its first tone and on the air `onAir` after it, it must end by the slot's end; skipped
// once it cannot.
Action DecideAfterBusy(std::chrono::milliseconds clearFor, const Start& start, std::chrono::milliseconds preparation,
                       std::chrono::milliseconds onAir, const Timeline& timeline, TimePoint now);

}  // namespace schedule
