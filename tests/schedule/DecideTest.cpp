// What the schedule decides from what the channel did, run as pure decisions on timelines of a night or of minutes,
// without sleeping: identification after activity, and transmissions that a busy channel refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "schedule/Decide.h"
#include "schedule/DurationText.h"
#include "schedule/ScheduleError.h"

namespace {

using namespace std::chrono_literals;
using schedule::Action;
using schedule::Event;
using schedule::TimePoint;
using Kind = Event::Kind;
using Reason = Action::Reason;

// Midnight UTC, so a time from kStart reads directly as a time of day in the expected messages.
constexpr TimePoint kStart = std::chrono::sys_days(std::chrono::year(2026) / std::chrono::December / 15);
constexpr std::chrono::milliseconds kOnAir = 5s;  // an identification, first tone to the end of its tail

// What the channel did, by times from kStart: overs heard on the busy input (busy and activity together), the rig
// keyed by someone else (activity alone), a lost input (busy alone).
struct Heard {
  // Over makes both pairs of events, KeyedElsewhere the activity pair alone, Lost the channel pair
  // alone.
  enum class What { Over, KeyedElsewhere, Lost } what;
  std::chrono::milliseconds from;
  std::chrono::milliseconds to;
};

// Turns stretches of time into the single stream of events that a station would see. The stretches
// may overlap and come in any order; sorting puts their events right.
std::vector<Event> EventsOf(const std::vector<Heard>& heard) {
  std::vector<Event> events;
  for (const Heard& h : heard) {
    if (h.what != Heard::What::Lost) {
      events.push_back({Kind::ActivityBegan, kStart + h.from});
      events.push_back({Kind::ActivityEnded, kStart + h.to});
    }
    if (h.what != Heard::What::KeyedElsewhere) {
      events.push_back({Kind::ChannelBusy, kStart + h.from});
      events.push_back({Kind::ChannelClear, kStart + h.to});
    }
  }
  // Stable, so that events at one moment keep the order they were added in. An over from 0s to 10s
  // is added as activity began, activity ended, busy, clear, and comes out as began and busy at
  // 0s, ended and clear at 10s.
  std::ranges::stable_sort(events, {}, &Event::at);
  return events;
}

// One identification: the time it began, not when it left the air, and why it was sent then.
struct Sent {
  std::chrono::milliseconds at;  // from kStart
  Reason reason;
  bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& sent, std::ostream* out) {
  *out << schedule::FormatDuration(sent.at) << (sent.reason == Reason::SentOverActivity ? " over activity" : "");
}

// Runs the rule over the timeline until `until` as a station would: it decides at every event and at every time a
// decision names, sends for kOnAir when told to, and, where `echo`, its own receiver hears it until 300ms after.
std::vector<Sent> Identifications(const schedule::AfterActivity& rule, const std::vector<Heard>& heard,
                                  std::chrono::milliseconds until, bool echo = false) {
  const std::vector<Event> events = EventsOf(heard);
  schedule::Timeline timeline;
  std::vector<Sent> sent;
  auto next = events.begin();
  // Adds what has happened up to and including `time`. `next` moves forward alone, so each event
  // reaches the timeline once and in order.
  const auto addUntil = [&](TimePoint time) {
    for (; next != events.end() && next->at <= time; ++next) timeline.Add(*next);
  };
  TimePoint now = kStart;
  for (int decisions = 0; now < kStart + until; ++decisions) {
    // Each pass should move the time on. A rule that kept asking for the same moment would loop
    // for good; this makes it a failure with the time it hung at.
    if (decisions > 100000) {
      ADD_FAILURE() << "no end of decisions at " << schedule::FormatUtcTimestamp(now);
      break;
    }
    // Events at this very moment count before the decision: an over that begins just as an
    // identification falls due makes the channel busy for it.
    addUntil(now);
    const Action action = schedule::Decide(rule, timeline, now);
    // Skipping belongs to transmissions that have a slot to miss; an identification can be put off
    // but not dropped.
    EXPECT_NE(action.kind, Action::Kind::Skip) << action.Describe();
    if (action.kind == Action::Kind::Send) {
      sent.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(now - kStart), action.reason});
      timeline.Add({Kind::SendingBegan, now});
      if (echo) {
        timeline.Add({Kind::ActivityBegan, now});
        timeline.Add({Kind::ChannelBusy, now});
      }
      // Events during the transmission go in between its beginning and its end, in the order a
      // station would record them.
      addUntil(now + kOnAir);
      timeline.Add({Kind::Sent, now + kOnAir});
      now += kOnAir;
      if (echo) {
        // The receiver lets go 300ms after the end, so Sent is already in the timeline while the
        // station's own signal still holds the channel busy.
        addUntil(now + 300ms);
        now += 300ms;
        timeline.Add({Kind::ActivityEnded, now});
        timeline.Add({Kind::ChannelClear, now});
      }
      // Decides again at the end of the transmission, without waiting for an event: activity that
      // is still going on needs its next due time.
      continue;
    }
    // Sleeps until the next event, the time the decision named or the end of the run, whichever is
    // first. Without the named time, a quiet channel would never be looked at again.
    TimePoint wake = kStart + until;
    if (next != events.end()) wake = std::min(wake, next->at);
    if (action.askAgainAt) {
      // Asking again at or before now would decide the same thing for ever.
      EXPECT_GT(*action.askAgainAt, now) << action.Describe();
      wake = std::min(wake, *action.askAgainAt);
    }
    // If the check above failed, the wake time may lie in the past; time still must not run
    // backwards.
    now = std::max(wake, now);
  }
  return sent;
}

// The other timings keep their defaults, which the cases below show: 5s of quiet, 2s of clear
// channel and 1 minute between identifications.
constexpr schedule::AfterActivity kTenMinutes{.longest = 10min};
constexpr auto Over = Heard::What::Over;
constexpr auto Clear = Reason::Clear;
constexpr auto OverActivity = Reason::SentOverActivity;

TEST(AfterActivity, IdentifiesAtTheEndOfEachCommunicationAndDuringALongOneNeverWhenIdle) {
  struct Case {
    const char* name;
    schedule::AfterActivity rule;
    std::vector<Heard> heard;
    std::chrono::milliseconds until;
    std::vector<Sent> sent;
  };
  // Three times compete. After an over the later of quiet and clear time decides: ending at 75s,
  // 1s and 3s give 78s. The spacing can put that off: sent at 15s, the next waits until 75s though
  // quiet would allow 55s. Steady activity runs against `longest`, counted anew from each
  // identification: 10min, then 20min. With `yield` the overdue one goes at 12min, the first clear
  // moment, with no clear time added.
  const std::vector<Case> cases{
      {"idle all night", kTenMinutes, {}, 12h, {}},
      {"one short over: after the quiet time", kTenMinutes, {{Over, 60s, 75s}}, 1h, {{80s, Clear}}},
      {"the channel clear for longer than the quiet time", {.longest = 10min, .quiet = 1s, .clearFor = 3s},
       {{Over, 60s, 75s}}, 1h, {{78s, Clear}}},
      {"25 minutes of steady activity: at 10 and 20 minutes, over it, and after its end",
       kTenMinutes, {{Over, 0s, 25min}}, 1h, {{10min, OverActivity}, {20min, OverActivity}, {25min + 5s, Clear}}},
      {"overs with gaps shorter than the quiet time are one communication", kTenMinutes,
       [] {
         // Overs start every 30s, from 0s to 24min 30s, and last 27s: the 3s gaps are under the 5s
         // of quiet. One begins exactly at 10min and at 20min, so both are sent over activity. The
         // last ends at 24min 57s, and 5s later comes the final identification.
         std::vector<Heard> overs;
         for (auto at = 0s; at < 25min; at += 30s) overs.push_back({Over, at, at + 27s});
         return overs;
       }(),
       1h, {{10min, OverActivity}, {20min, OverActivity}, {25min - 3s + 5s, Clear}}},
      {"busy at the latest moment: sent over it", kTenMinutes, {{Over, 0s, 12min}}, 1h,
       {{10min, OverActivity}, {12min + 5s, Clear}}},
      {"busy at the latest moment with --yield: at the first clear moment", {.longest = 10min, .yield = true},
       {{Over, 0s, 12min}}, 1h, {{12min, Clear}}},
      {"two communications 30s apart with a spacing of 1 minute", kTenMinutes,
       {{Over, 0s, 10s}, {Over, 40s, 50s}}, 1h, {{15s, Clear}, {75s, Clear}}},
      {"a spacing longer than the time after activity wins", {.longest = 30s, .minSpacing = 2min},
       {{Over, 0s, 10min}}, 1h, {{30s, OverActivity}, {150s, OverActivity}, {270s, OverActivity},
                                 {390s, OverActivity}, {510s, OverActivity}, {10min + 30s, Clear}}},
      {"the rig keyed by another program is activity", kTenMinutes, {{Heard::What::KeyedElsewhere, 60s, 90s}}, 1h,
       {{95s, Clear}}},
      {"an over that ends during the identification sent over it gets one more at its end", kTenMinutes,
       {{Over, 0s, 10min + 2s}}, 1h, {{10min, OverActivity}, {11min, Clear}}},
      {"a lost input is no activity", kTenMinutes, {{Heard::What::Lost, 60s, 40min}}, 1h, {}},
      {"a lost input after an over defers the identification until it is back", kTenMinutes,
       {{Over, 0s, 10s}, {Heard::What::Lost, 12s, 40s}}, 1h, {{42s, Clear}}},
      {"a lost input at the latest moment: sent over it", kTenMinutes,
       {{Over, 0s, 10s}, {Heard::What::Lost, 12s, 15min}}, 1h, {{10min, OverActivity}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Identifications(c.rule, c.heard, c.until), c.sent) << c.name;
}

// Random nights of overs against what the rule promises: no identification without activity since the one before,
// none closer than the spacing, none later than its latest moment, one after the last communication, and sent over
// activity only at the latest moment on a busy channel. An over that begins while Keyquill sends is heard as its own
// signal and not counted.
TEST(AfterActivity, KeepsItsPromisesOverRandomNights) {
  // The defaults, a set with short times, and one whose spacing of 20min exceeds its 5min after
  // activity, so that the spacing sets the latest moment.
  const schedule::AfterActivity rules[] = {
      kTenMinutes,
      {.longest = 30s, .quiet = 1s, .clearFor = 500ms, .minSpacing = 10s},
      {.longest = 5min, .quiet = 10s, .clearFor = 5s, .minSpacing = 20min},
  };
  // A fixed seed makes a failing night come back on the next run. Another standard library may
  // draw other nights, since the distributions are not specified to the bit.
  std::mt19937 random(97119);
  for (int night = 0; night < 30; ++night) {
    std::vector<Heard> overs;
    std::chrono::milliseconds at = std::chrono::seconds(std::uniform_int_distribution(0, 3600)(random));
    // Up to 60 overs of 0.5s to 3min with gaps of 0.2s to 20min: some gaps are shorter than the
    // quiet time and join overs, others part them. None overlap, and a night may have none at all.
    for (int over = std::uniform_int_distribution(0, 60)(random); over > 0; --over) {
      const std::chrono::milliseconds length(std::uniform_int_distribution(500, 180'000)(random));
      overs.push_back({Over, at, at + length});
      at += length + std::chrono::milliseconds(std::uniform_int_distribution(200, 1'200'000)(random));
    }
    for (const schedule::AfterActivity& rule : rules) {
      // The run goes on for 2h past the last over and its gap, longer than any rule's times, so
      // the last identification has room to be sent.
      const std::vector<Sent> sent = Identifications(rule, overs, at + 2h);
      std::string shown = "night " + std::to_string(night) + ", after " + schedule::FormatDuration(rule.longest) +
                          ", sent at";
      for (const Sent& s : sent) shown += " " + schedule::FormatDuration(s.at);
      // An over beginning at the same moment as the transmission is not included: its events were
      // in the timeline before the decision. One beginning just after, up to the end of sending,
      // is.
      const auto heardOwnSignal = [&](const Heard& over) {
        return std::ranges::any_of(sent, [&](const Sent& s) { return over.from > s.at && over.from <= s.at + kOnAir; });
      };
      std::optional<std::chrono::milliseconds> previous;
      for (const Sent& s : sent) {
        // The first activity since the previous identification: one going on as it began counts from then.
        std::optional<std::chrono::milliseconds> first;
        for (const Heard& over : overs) {
          // Leaves out overs taken for the station's own signal, those not begun yet, and those
          // that ended by the previous identification, which covered them.
          if (heardOwnSignal(over) || over.from > s.at || (previous && over.to <= *previous)) continue;
          // An over from 0s to 25min with an identification at 10min counts from 10min for the
          // next one, which makes that due at 20min.
          const std::chrono::milliseconds from = previous ? std::max(over.from, *previous) : over.from;
          first = first ? std::min(*first, from) : from;
        }
        // Fatal, because the latest moment below is worked out from this value.
        ASSERT_TRUE(first) << shown << ": sent without activity at " << schedule::FormatDuration(s.at);
        if (previous) {
          EXPECT_GE(s.at - *previous, rule.minSpacing) << shown;
        }
        // The spacing may move the deadline: with 5min after activity and 20min between, activity
        // that goes on past an identification at 5min is due at 25min and not at 10min.
        const std::chrono::milliseconds latest =
            std::max(*first + rule.longest, previous ? *previous + rule.minSpacing : 0ms);
        // No tolerance is needed, since the run decides at exactly the times that the decisions
        // name.
        EXPECT_LE(s.at, latest) << shown << ": late at " << schedule::FormatDuration(s.at);
        // The end is not included: at that moment the channel is already reported clear.
        const bool busy =
            std::ranges::any_of(overs, [&](const Heard& over) { return over.from <= s.at && s.at < over.to; });
        EXPECT_EQ(s.reason == Reason::SentOverActivity, busy) << shown << " at " << schedule::FormatDuration(s.at);
        if (s.reason == Reason::SentOverActivity) {
          // Sending over someone is the last resort, so it may happen at the deadline itself and
          // not a moment sooner.
          EXPECT_EQ(s.at, latest) << shown;
        }
        previous = s.at;
      }
      for (const Heard& over : overs) {
        if (heardOwnSignal(over)) continue;
        // `previous` now holds the last identification of the night. Each over that counted has to
        // have ended by then, or its end was never identified.
        EXPECT_TRUE(previous && over.to <= *previous)
            << shown << ": no identification after the over at " << schedule::FormatDuration(over.from);
      }
    }
  }
}

TEST(AfterActivity, TheStationsOwnSignalOnItsReceiverIsNoActivity) {
  // The echo lasts from 15s to 20.3s. Counted as activity it would call for another identification
  // at 75s, when the spacing allows one, and that one for the next, all through the two hours.
  EXPECT_EQ(Identifications(kTenMinutes, {{Over, 0s, 10s}}, 2h, true), (std::vector<Sent>{{15s, Clear}}));
}

// Times ahead of the clock, left by a clock stepped back an hour, count from now: an identification waits no longer
// than its timings.
TEST(AfterActivity, AClockSteppedBackHoldsNothingBackForAsLongAsItWentBack) {
  schedule::Timeline timeline;
  for (const Event& event : EventsOf({{Over, 0s, 10s}})) timeline.Add(event);
  // The last identification before the step; its times lie almost an hour ahead of the decisions
  // below.
  timeline.Add({Kind::SendingBegan, kStart + 15s});
  timeline.Add({Kind::Sent, kStart + 20s});
  const TimePoint stepped = kStart - 1h;
  timeline.Add({Kind::ActivityBegan, stepped + 30s});
  timeline.Add({Kind::ChannelBusy, stepped + 30s});
  const Action during = schedule::Decide(kTenMinutes, timeline, stepped + 35s);
  // Ten minutes from the new activity. Had the old stamps been used as they stand, the spacing
  // would have held this back until 75s after kStart, more than an hour away.
  EXPECT_EQ(during.askAgainAt, stepped + 30s + 10min) << during.Describe();
  timeline.Add({Kind::ActivityEnded, stepped + 40s});
  timeline.Add({Kind::ChannelClear, stepped + 40s});
  const Action after = schedule::Decide(kTenMinutes, timeline, stepped + 45s);
  // The quiet time is over at 45s, so the spacing alone holds this back. The last identification
  // lies in the future and is taken as made now: 45s and 1min make 105s after the step.
  EXPECT_EQ(after.askAgainAt, stepped + 45s + kTenMinutes.minSpacing) << after.Describe();
}

TEST(AfterActivity, EachDecisionSaysWhyAndWhenInUtc) {
  schedule::Timeline timeline;
  // An empty timeline is a valid input: the station has just started, and nothing is due.
  EXPECT_EQ(schedule::Decide(kTenMinutes, timeline, kStart).Describe(),
            "2026-12-15 00:00:00.000 UTC no activity since the last identification: nothing is due");
  timeline.Add({Kind::ActivityBegan, kStart + 30s});
  timeline.Add({Kind::ChannelBusy, kStart + 30s});
  const Action due = schedule::Decide(kTenMinutes, timeline, kStart + 31s);
  EXPECT_EQ(due.askAgainAt, kStart + 10min + 30s);
  EXPECT_EQ(due.Describe(),
            "2026-12-15 00:00:31.000 UTC identification due by 00:10:30 UTC (activity began 00:00:30 UTC)");
  EXPECT_EQ(schedule::Decide(kTenMinutes, timeline, kStart + 10min + 30s).Describe(),
            "2026-12-15 00:10:30.000 UTC sent over activity, due by 00:10:30 UTC (activity began 00:00:30 UTC)");
  // The same timeline and moment as above under another rule: `yield` alone turns the sending into
  // a wait. The deadline stays in the message although it has come.
  EXPECT_EQ(schedule::Decide({.longest = 10min, .yield = true}, timeline, kStart + 10min + 30s).Describe(),
            "2026-12-15 00:10:30.000 UTC deferred: the channel is busy, identification due by 00:10:30 UTC "
            "(activity began 00:00:30 UTC)");
  // Goes back to 40s after decisions made for 10min 30s. That works because the time is an
  // argument of each decision and the timeline holds events alone.
  timeline.Add({Kind::ActivityEnded, kStart + 40s});
  timeline.Add({Kind::ChannelClear, kStart + 40s});
  const Action quiet = schedule::Decide(kTenMinutes, timeline, kStart + 41s);
  // Five seconds of quiet from 40s end at 45s; the 2s of clear channel would have been over at
  // 42s, and the later one counts.
  EXPECT_EQ(quiet.askAgainAt, kStart + 45s);
  EXPECT_EQ(schedule::Decide(kTenMinutes, timeline, kStart + 45s).Describe(),
            "2026-12-15 00:00:45.000 UTC sent: the channel is clear (activity began 00:00:30 UTC)");
}

TEST(AfterActivity, TimingsOutsideTheirRangesAreRefusedNamingTheValue) {
  struct Case {
    schedule::AfterActivity rule;
    const char* message;
  };
  // Each rule has one timing out of range and the others valid, so the message must name that one.
  // 1h1s and 9s lie one second outside their limits, 900ms a tenth of a second.
  const std::vector<Case> cases{
      {{.longest = 10s}, "the time after activity 10s is not from 30s to 1h"},
      {{.longest = 1h + 1s}, "the time after activity 1h1s is not from 30s to 1h"},
      {{.longest = 10min, .quiet = 2h}, "the quiet time 2h is not from 1s to 10m"},
      {{.longest = 10min, .quiet = 900ms}, "the quiet time 0.9s is not from 1s to 10m"},
      {{.longest = 10min, .clearFor = 0ms}, "the clear time 0s is not from 0.5s to 1m"},
      {{.longest = 10min, .minSpacing = 9s}, "the least spacing 9s is not from 10s to 1h"},
  };
  for (const Case& c : cases) {
    try {
      schedule::CheckAfterActivity(c.rule);
      ADD_FAILURE() << c.message << ": taken";
    } catch (const schedule::ScheduleError& error) {
      // Just the beginning is compared, which leaves the rest of the message free to change.
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
    }
  }
  // The limits themselves are allowed: the lowest time after activity and clear time, the highest
  // quiet time and spacing.
  EXPECT_NO_THROW(schedule::CheckAfterActivity({.longest = 30s, .quiet = 10min, .clearFor = 500ms, .minSpacing = 1h}));
}

// A transmission refused as "channel busy" at 00:01:00, tried again: after each transmission once the channel has
// been clear for 2s, on the clock while it still fits its slot (00:01:00 to 00:02:00; keyed 0.5s before a first
// tone, 10s on the air: keyed by 00:01:49.5 at the latest), else skipped.
TEST(AfterBusy, SentOnceClearForLongEnoughAndOnTheClockOnlyWhileItFitsItsSlot) {
  constexpr TimePoint kBoundary = kStart + 1min;
  constexpr std::chrono::milliseconds kPreparation = 500ms;
  constexpr std::chrono::milliseconds kTransmission = 10s;
  // Without an end to its slot this start has no last moment, so it waits however long the channel
  // stays busy.
  const schedule::Start afterEach{.firstToneAt = kBoundary, .prepareAt = kBoundary - kPreparation};
  const schedule::Start onTheClock{.firstToneAt = kBoundary, .prepareAt = kBoundary - kPreparation,
                                   .slotEndAt = kBoundary + 1min};
  struct Case {
    const char* name;
    schedule::Start start;
    std::vector<Heard> heard;
    // Read for whether it is set, which tells sending from skipping; the moment itself is compared
    // through decidedAt.
    std::optional<std::chrono::milliseconds> sentAt;  // from kBoundary; nothing: skipped
    std::chrono::milliseconds decidedAt;              // when sent or skipped
  };
  // Overs count from kStart, results from 00:01:00. An over ending at 67s is clear for 2s at 69s:
  // 9s. One ending at 107.5s gives 109.5s, exactly the last moment to key. One ending at 108s
  // would give 110s, half a second too late, so it is skipped as soon as it clears, at 48s. With
  // the channel still busy, the skip comes at the last moment itself, 49.5s.
  const std::vector<Case> cases{
      {"after each: busy for 7s", afterEach, {{Over, 50s, 67s}}, 9s, 9s},
      {"after each: busy for an hour", afterEach, {{Over, 50s, 1h + 1min}}, 1h + 2s, 1h + 2s},
      {"after each: a clear moment too short to key in", afterEach, {{Over, 50s, 65s}, {Over, 66s, 70s}}, 12s, 12s},
      {"on the clock: clearing in time", onTheClock, {{Over, 50s, 90s}}, 32s, 32s},
      {"on the clock: clear for long enough at the last moment", onTheClock, {{Over, 50s, 107500ms}}, 49500ms,
       49500ms},
      {"on the clock: clearing too late for the transmission to fit", onTheClock, {{Over, 50s, 108s}}, {}, 48s},
      {"on the clock: busy past the slot", onTheClock, {{Over, 50s, 5min}}, {}, 49500ms},
      {"on the clock: a clear moment too short, then too late", onTheClock, {{Over, 50s, 90s}, {Over, 91s, 108s}},
       {}, 48s},
  };
  for (const Case& c : cases) {
    const std::vector<Event> events = EventsOf(c.heard);
    schedule::Timeline timeline;
    auto next = events.begin();
    // Starts at the refusal. The first pass below adds the over that began 10s earlier, so the
    // channel is known to be busy at the first decision.
    TimePoint now = kBoundary;
    Action action;
    // Bounded, so that a rule which never settles ends the loop; the checks after it then find a
    // Wait where a Send or Skip belongs.
    for (int decisions = 0; decisions < 1000; ++decisions) {
      for (; next != events.end() && next->at <= now; ++next) timeline.Add(*next);
      action = schedule::DecideAfterBusy(2s, c.start, kPreparation, kTransmission, timeline, now);
      if (action.kind != Action::Kind::Wait) break;
      EXPECT_EQ(action.reason, Reason::DeferredBusy) << c.name;
      // If there is neither an event nor a time to ask again, this remains the end of time, and a
      // further wait there fails the check that time moves on.
      TimePoint wake = TimePoint::max();
      if (next != events.end()) wake = next->at;
      if (action.askAgainAt) wake = std::min(wake, *action.askAgainAt);
      ASSERT_GT(wake, now) << c.name << ": " << action.Describe();
      now = wake;
    }
    EXPECT_EQ(action.kind, c.sentAt ? Action::Kind::Send : Action::Kind::Skip) << c.name << ": " << action.Describe();
    // Checks the exact moment for skips too: giving up late would leave the station waiting for a
    // transmission that can no longer fit.
    EXPECT_EQ(now, kBoundary + c.decidedAt) << c.name << ": " << action.Describe();
    if (!c.sentAt) EXPECT_TRUE(action.Describe().ends_with(" skipped: channel busy")) << action.Describe();
  }
}

}  // namespace
