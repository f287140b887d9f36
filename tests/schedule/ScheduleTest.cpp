// When transmissions start, after each transmission and on the clock, on a clock that moves only when the test
// moves it: boundaries and offsets, slots, a machine suspended, a clock stepped forward and back, summer time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include "schedule/DurationText.h"
#include "schedule/Schedule.h"

namespace {

using namespace std::chrono_literals;
using schedule::AfterEachTransmission;
using schedule::OnTheClock;
using schedule::Overrun;
using schedule::Start;
using schedule::TimePoint;

// A clock that reads what the test sets: it moves only when told, forward (time passing, a suspended machine, a
// clock stepped forward) or back (a clock stepped back).
class FakeClock final : public schedule::Clock {
 public:
  TimePoint Now() const override { return now_; }
  void Set(TimePoint now) { now_ = now; }

 private:
  TimePoint now_;
};

constexpr std::chrono::sys_days kDay = std::chrono::year(2026) / std::chrono::December / 15;
constexpr std::chrono::sys_days kNextDay = kDay + std::chrono::days(1);

// PTT lead and the sound path's start-up.
constexpr std::chrono::milliseconds kPreparation = 500ms;

std::string Text(TimePoint time) { return schedule::FormatUtcTimestamp(time); }

std::string Text(const OnTheClock& rule) {
  return "every " + schedule::FormatDuration(rule.period) + " at +" + schedule::FormatDuration(rule.offset) +
         (rule.slot ? ", slot " + schedule::FormatDuration(*rule.slot) : "");
}

class Schedule : public testing::Test {
 protected:
  // The start that Next() gives at `now`, which must be one and never lie before now.
  Start NextAt(schedule::Schedule& schedule, TimePoint now, std::chrono::milliseconds onAir = 0ms) {
    clock_.Set(now);
    const schedule::Decision next = schedule.Next(kPreparation, onAir);
    if (const auto* overrun = std::get_if<Overrun>(&next)) {
      ADD_FAILURE() << "no start at " << Text(now) << ": " << overrun->Describe("the transmission");
      return {};
    }
    const Start& start = std::get<Start>(next);
    EXPECT_GE(start.prepareAt, now) << "a start in the past at " << Text(now);
    EXPECT_EQ(start.firstToneAt - start.prepareAt, kPreparation);
    return start;
  }

  // Sends at `start`, on the air for `onAir` from its first tone.
  void Transmit(schedule::Schedule& schedule, const Start& start, std::chrono::milliseconds onAir) {
    clock_.Set(start.firstToneAt + onAir);
    schedule.Finished(start);
  }

  FakeClock clock_;
};

TEST_F(Schedule, StartsOnTheFirstBoundaryThatCanStillBeReached) {
  struct Case {
    OnTheClock rule;
    TimePoint now;
    TimePoint firstTone;
    TimePoint slotEnd;
  };
  const OnTheClock everyTenMinutes{.period = 10min};
  const OnTheClock sevenMinutes{.period = 7min};
  const OnTheClock sevenMinutesAtThree{.period = 7min, .offset = 3min};
  const OnTheClock daily{.period = 24h, .offset = 12h};
  const Case cases[] = {
      {everyTenMinutes, kDay + 14h + 23min + 17s, kDay + 14h + 30min, kDay + 14h + 40min},
      {everyTenMinutes, kDay + 14h + 29min + 59500ms, kDay + 14h + 30min, kDay + 14h + 40min},  // just reached
      {everyTenMinutes, kDay + 14h + 29min + 59501ms, kDay + 14h + 40min, kDay + 14h + 50min},  // just missed
      {everyTenMinutes, kDay + 23h + 55min, kNextDay, kNextDay + 10min},
      {{.period = 5min, .offset = 2min}, kDay + 14h + 23min, kDay + 14h + 27min, kDay + 14h + 32min},
      {{.period = 5min, .offset = 2min}, kDay + 23h + 58min, kNextDay + 2min, kNextDay + 7min},
      {{.period = 3min, .offset = 50s}, kDay + 14h + 30min, kDay + 14h + 30min + 50s, kDay + 14h + 33min + 50s},
      // The third beacon of a 3-minute cycle of 10-second slots; an ARDF sprint's third transmitter.
      {{.period = 3min, .offset = 20s, .slot = 10s}, kDay + 14h + 30min + 25s, kDay + 14h + 33min + 20s,
       kDay + 14h + 33min + 30s},
      {{.period = 60s, .offset = 24s, .slot = 12s}, kDay + 14h + 30min + 30s, kDay + 14h + 31min + 24s,
       kDay + 14h + 31min + 36s},
      {{.period = 1s}, kDay + 14h + 200ms, kDay + 14h + 1s, kDay + 14h + 2s},
      // 7 minutes do not divide a day: the last period, from 23:55, ends at the next day's first boundary.
      {sevenMinutes, kDay + 23h + 47min, kDay + 23h + 48min, kDay + 23h + 55min},
      {sevenMinutes, kDay + 23h + 54min, kDay + 23h + 55min, kNextDay},
      {sevenMinutes, kDay + 23h + 56min, kNextDay, kNextDay + 7min},
      {sevenMinutes, kNextDay + 1min, kNextDay + 7min, kNextDay + 14min},
      {sevenMinutesAtThree, kDay + 23h + 57min, kDay + 23h + 58min, kNextDay + 3min},
      {sevenMinutesAtThree, kNextDay + 1min, kNextDay + 3min, kNextDay + 10min},
      {{.period = 7min, .offset = 3min, .slot = 2min}, kDay + 23h + 57min, kDay + 23h + 58min, kNextDay},
      {{.period = 7min, .offset = 3min, .slot = 6min}, kDay + 23h + 57min, kDay + 23h + 58min, kNextDay + 3min},
      // A period of a day.
      {daily, kDay + 11h, kDay + 12h, kNextDay + 12h},
      {daily, kDay + 12h + 1s, kNextDay + 12h, kNextDay + 36h},
      {{.period = 24h}, kDay + 23h + 59min + 59s, kNextDay, kNextDay + 24h},
  };
  for (const Case& c : cases) {
    schedule::Schedule schedule(c.rule, clock_);
    const Start start = NextAt(schedule, c.now);
    EXPECT_EQ(Text(start.firstToneAt), Text(c.firstTone)) << Text(c.rule) << " at " << Text(c.now);
    EXPECT_EQ(Text(start.slotEndAt.value_or(TimePoint())), Text(c.slotEnd)) << Text(c.rule) << " at " << Text(c.now);
    EXPECT_EQ(start.passedOver, std::nullopt);
  }
}

TEST_F(Schedule, SendsOnlyWhatEndsInsideItsSlotAndGivesTheFigures) {
  struct Case {
    OnTheClock rule;
    TimePoint now;
    std::chrono::milliseconds onAir;
    std::optional<TimePoint> firstTone;  // nothing: fits no slot
    std::string report;                   // of the slot it does not fit, "" where it fits the first
  };
  const OnTheClock cycleSlot{.period = 3min, .offset = 20s, .slot = 10s};
  const OnTheClock sevenMinutes{.period = 7min};
  const TimePoint inCycle = kDay + 14h + 30min + 25s;
  const Case cases[] = {
      {cycleSlot, inCycle, 10s, kDay + 14h + 33min + 20s, ""},
      {cycleSlot, inCycle, 10001ms, std::nullopt, "DL0ABC takes 10.1s with its tail; its slot is 10s"},
      {cycleSlot, inCycle, 12400ms, std::nullopt, "DL0ABC takes 12.4s with its tail; its slot is 10s"},
      {sevenMinutes, kDay + 23h + 52min, 5min, kDay + 23h + 55min, ""},
      // Too long for the day's last, short slot only: that one is passed over and named.
      {sevenMinutes, kDay + 23h + 52min, 6min, kNextDay, "DL0ABC takes 6m with its tail; its slot is 5m"},
      {sevenMinutes, kDay + 23h + 52min, 7min, kNextDay, "DL0ABC takes 7m with its tail; its slot is 5m"},
      {sevenMinutes, kDay + 23h + 52min, 7min + 1ms, std::nullopt, "DL0ABC takes 7m0.1s with its tail; its slot is 7m"},
  };
  for (const Case& c : cases) {
    const std::string what = Text(c.rule) + ", " + schedule::FormatDuration(c.onAir) + " at " + Text(c.now);
    schedule::Schedule schedule(c.rule, clock_);
    clock_.Set(c.now);
    const schedule::Decision next = schedule.Next(kPreparation, c.onAir);
    if (!c.firstTone) {
      ASSERT_TRUE(std::holds_alternative<Overrun>(next)) << what;
      EXPECT_EQ(std::get<Overrun>(next).Describe("DL0ABC"), c.report) << what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Start>(next)) << what;
    const Start& start = std::get<Start>(next);
    EXPECT_EQ(Text(start.firstToneAt), Text(*c.firstTone)) << what;
    EXPECT_LE(start.firstToneAt + c.onAir, start.slotEndAt.value()) << what;
    EXPECT_EQ(start.passedOver ? start.passedOver->Describe("DL0ABC") : "", c.report) << what;
  }
}

// Sent in the 14:30 slot, five seconds on the air; then the machine sleeps, or the clock is stepped.
TEST_F(Schedule, OnTheClockSkipsWhatWasMissedAndNeverSendsTwiceInOneSlot) {
  struct Case {
    std::string what;
    TimePoint now;
    TimePoint firstTone;
  };
  const TimePoint sent = kDay + 14h + 30min;
  const Case cases[] = {
      {"nothing happened", sent + 5s, sent + 10min},
      {"suspended for an hour", sent + 1h + 3min, sent + 1h + 10min},
      {"woken too late for the next boundary", sent + 9min + 59600ms, sent + 20min},
      {"stepped forward a day", sent + 24h + 1min, sent + 24h + 10min},
      {"stepped back into the slot", sent + 2s, sent + 10min},
      {"stepped back to before the slot", sent - 10s, sent + 10min},
      {"stepped back most of a period", sent - 9min, sent + 10min},
      // Holding back to 14:40 would leave the station silent for 25 minutes.
      {"stepped back more than a period", sent - 15min, sent - 10min},
      {"stepped back a day", sent - 24h + 5s, sent - 24h + 10min},
  };
  for (const Case& c : cases) {
    schedule::Schedule schedule(OnTheClock{.period = 10min}, clock_);
    const Start first = NextAt(schedule, sent - 1min);
    ASSERT_EQ(Text(first.firstToneAt), Text(sent));
    Transmit(schedule, first, 5s);
    Start next = NextAt(schedule, c.now);
    EXPECT_EQ(Text(next.firstToneAt), Text(c.firstTone)) << c.what;
    // From there on, one transmission a period: nothing missed is caught up.
    for (int made = 0; made < 3; ++made) {
      Transmit(schedule, next, 5s);
      const Start following = NextAt(schedule, clock_.Now());
      EXPECT_EQ(following.firstToneAt - next.firstToneAt, 10min) << c.what;
      next = following;
    }
  }
}

// A period shorter than a transmission and its preparation: each boundary they run past is named with the figures,
// and only those; the boundaries missed by a machine that slept after it are not.
TEST_F(Schedule, OnTheClockNamesTheBoundariesATransmissionAndItsPreparationRunPast) {
  struct Case {
    std::chrono::seconds period;
    std::chrono::milliseconds onAir;
    std::chrono::milliseconds sleptAfter;
    std::vector<std::chrono::seconds> passedBy;  // after the boundary sent in
    std::chrono::seconds next;
  };
  const Case cases[] = {
      {2s, 1300ms, 0ms, {}, 2s},
      {2s, 1600ms, 0ms, {2s}, 4s},
      {1s, 900ms, 0ms, {1s}, 2s},
      {1s, 900ms, 1h, {1s}, 1h + 2s},
      {10min, 5s, 9min + 55s, {}, 20min},
  };
  const TimePoint sent = kDay + 14h + 30min;
  for (const Case& c : cases) {
    const std::string what = schedule::FormatDuration(c.period) + ", on the air " + schedule::FormatDuration(c.onAir);
    schedule::Schedule schedule(OnTheClock{.period = c.period}, clock_);
    const Start first = NextAt(schedule, sent - kPreparation, c.onAir);
    ASSERT_EQ(Text(first.firstToneAt), Text(sent));
    Transmit(schedule, first, c.onAir);
    clock_.Set(clock_.Now() + c.sleptAfter);
    const Start next = NextAt(schedule, clock_.Now(), c.onAir);
    EXPECT_EQ(Text(next.firstToneAt), Text(sent + c.next)) << what;
    std::vector<std::string> passedBy;
    for (const auto after : c.passedBy) passedBy.push_back(Text(sent + after));
    std::vector<std::string> said;
    if (next.passedBy) {
      for (const TimePoint boundary : next.passedBy->boundaries) said.push_back(Text(boundary));
      EXPECT_EQ(next.passedBy->Describe("DL0ABC"), "DL0ABC takes " + schedule::FormatDuration(c.onAir) +
                                                       " with its tail and 0.5s to prepare, longer than the period " +
                                                       schedule::FormatDuration(c.period));
    }
    EXPECT_EQ(said, passedBy) << what;
  }
}

// The previous transmission ended at 14:30:05, the interval is 10 minutes.
TEST_F(Schedule, AfterEachTransmissionCountsTheIntervalFromTheEndNeverCatchingUp) {
  struct Case {
    std::string what;
    std::chrono::milliseconds held;
    TimePoint now;
    TimePoint prepareAt;
  };
  const TimePoint ended = kDay + 14h + 30min + 5s;
  const Case cases[] = {
      {"counting down", 0ms, ended + 1min, ended + 10min},
      {"held 2 minutes by Pause", 2min, ended + 3min, ended + 12min},
      {"suspended for an hour", 0ms, ended + 1h, ended + 1h},
      // Counted from the old reading the wait would be 70 minutes; it is never longer than the interval.
      {"clock stepped back an hour", 0ms, ended - 1h, ended - 1h + 10min},
  };
  for (const Case& c : cases) {
    schedule::Schedule schedule(AfterEachTransmission{.interval = 10min}, clock_);
    const Start first = NextAt(schedule, ended - 5s);
    EXPECT_EQ(first.prepareAt, ended - 5s) << "the first transmission starts at once";
    EXPECT_EQ(first.slotEndAt, std::nullopt);
    Transmit(schedule, first, 5s - kPreparation);
    schedule.Held(c.held);
    EXPECT_EQ(Text(NextAt(schedule, c.now).prepareAt), Text(c.prepareAt)) << c.what;
    // Asked again later in the same wait, the answer stays.
    const Start next = NextAt(schedule, std::max(c.now, c.prepareAt - 1s));
    EXPECT_EQ(Text(next.prepareAt), Text(c.prepareAt)) << c.what;
    // The one after is the plain interval again: a hold counts once, and nothing missed is caught up.
    Transmit(schedule, next, 5s);
    EXPECT_EQ(NextAt(schedule, clock_.Now()).prepareAt - clock_.Now(), 10min) << c.what;
  }
}

TEST_F(Schedule, RefusesRulesItCannotKeepNamingTheValues) {
  struct Case {
    schedule::Rule rule;
    std::string error;  // "" for a rule that is kept
  };
  const Case cases[] = {
      {AfterEachTransmission{.interval = 1min}, ""},
      {AfterEachTransmission{.interval = 100ms}, ""},
      {AfterEachTransmission{.interval = 0ms}, "the interval 0s is not longer than 0s"},
      {OnTheClock{.period = 1s}, ""},
      {OnTheClock{.period = 24h, .offset = 24h - 1s, .slot = 24h}, ""},
      {OnTheClock{.period = 0s}, "the period 0s is not from 1s to 24h"},
      {OnTheClock{.period = 24h + 1s}, "the period 24h1s is not from 1s to 24h"},
      {OnTheClock{.period = 5min, .offset = 5min}, "the offset 5m is not from 0s to less than the period 5m"},
      {OnTheClock{.period = 5min, .offset = -1s}, "the offset -1s is not from 0s to less than the period 5m"},
      {OnTheClock{.period = 5min, .slot = 0s}, "the slot 0s is not from 1s to the period 5m"},
      {OnTheClock{.period = 5min, .slot = 6min}, "the slot 6m is not from 1s to the period 5m"},
  };
  for (const Case& c : cases) {
    try {
      schedule::Schedule schedule(c.rule, clock_);
      EXPECT_EQ(c.error, "") << "kept";
    } catch (const schedule::ScheduleError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

// Summer time starts in Central Europe at 01:00 UTC on the last Sunday of March and ends at 01:00 UTC on the last
// Sunday of October. A zone written out in full, so that the test does not depend on the zone files.
class LocalTimeWithSummerTime : public Schedule {
 protected:
  LocalTimeWithSummerTime() {
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~LocalTimeWithSummerTime() override {
    if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  static int LocalHour(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local.tm_hour;
  }

 private:
  std::optional<std::string> savedZone_;
};

TEST_F(LocalTimeWithSummerTime, MovesNothing) {
  const std::chrono::sys_days spring = std::chrono::year(2026) / std::chrono::March / 29;
  const std::chrono::sys_days autumn = std::chrono::year(2026) / std::chrono::October / 25;
  ASSERT_EQ(LocalHour(spring + 59min), 1);
  ASSERT_EQ(LocalHour(spring + 1h), 3) << "the zone is not in effect";
  ASSERT_EQ(LocalHour(autumn + 59min), 2);
  ASSERT_EQ(LocalHour(autumn + 1h), 2);
  for (const std::chrono::sys_days day : {spring, autumn}) {
    schedule::Schedule schedule(OnTheClock{.period = 7min, .offset = 1min}, clock_);
    Start start = NextAt(schedule, day + 30min);
    for (std::chrono::minutes expected = 36min; expected <= 120min; expected += 7min) {
      EXPECT_EQ(schedule::FormatUtcTimestamp(start.firstToneAt),
                schedule::FormatUtcTimestamp(day + expected));
      Transmit(schedule, start, 10s);
      start = NextAt(schedule, clock_.Now());
    }
    EXPECT_EQ(schedule::FormatUtcTime(day + 1h), "01:00:00 UTC");
  }
}

}  // namespace
