// Durations as the command line writes them, read and written back; times as UTC for status and log lines.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "schedule/DurationText.h"

namespace {

using namespace std::chrono_literals;

// Units may be skipped but not reordered, and a number may pass 59: "1m75s" is 60 + 75 = 135 s,
// and "007s" is plain decimal 7. The 596523h case is 2147482800 s, and one hour more is refused
// below, so the limit lies between that and 2147486400 s.
TEST(Duration, ReadsHoursMinutesAndSecondsLargestFirst) {
  struct Case {
    std::string text;
    std::chrono::seconds duration;
  };
  const Case cases[] = {
      {"10s", 10s}, {"5m", 5min},       {"1h", 1h},       {"90s", 90s},    {"1m30s", 90s},  {"1h30m", 90min},
      {"2h5s", 2h + 5s}, {"1h0m5s", 1h + 5s}, {"0s", 0s}, {"1m75s", 135s}, {"007s", 7s},    {"180m", 3h},
      {"596523h", 596523h},  // the longest whole hours below the limit
  };
  for (const Case& c : cases) EXPECT_EQ(schedule::ParseDuration(c.text, "--period"), c.duration) << c.text;
}

// Both ways of overflowing, too many digits and too many hours, have to end in a ScheduleError
// like a misspelt text, not in a wrapped number.
TEST(Duration, RefusesAnyOtherTextNamingItAndWhereItCameFrom) {
  const std::string refused[] = {
      "",    "10",  "s",    "m30",   "10x",  "1.5m", "30s1m", "1m1m", "1s1s",   "-5s", "+5s",
      " 5s", "5s ", "5 s",  "1m 30s", "5S",  "1d",   "1h-5m", "5s\n", "0x10s",  "1,5m",
      "99999999999999999999999s",  // more than the digits can hold
      "596524h",                   // more than the longest duration
  };
  for (const std::string& text : refused) {
    try {
      const auto duration = schedule::ParseDuration(text, "--period");
      // Reached only if nothing was thrown; the value read is printed to show how the bad text was
      // understood.
      ADD_FAILURE() << "\"" << text << "\" read as " << duration.count() << " s";
    } catch (const schedule::ScheduleError& error) {
      // rfind with position 0 can match only at the very start, so this tests a prefix. The reason
      // after "is " differs from text to text and is left open.
      EXPECT_EQ(std::string(error.what()).rfind("--period \"" + text + "\" is ", 0), 0u) << error.what();
    }
  }
}

// The channel's timings go below a second: tenths of a second, as FormatDuration writes them, and nothing finer.
TEST(Duration, ReadsTenthsOfASecondWhereAskedForAndNothingFiner) {
  struct Case {
    std::string text;
    std::chrono::milliseconds duration;
  };
  // A fraction belongs to the seconds alone and adds to the larger units: "1m2.5s" is 60000 + 2500
  // = 62500 ms.
  const Case cases[] = {{"0.5s", 500ms}, {"2s", 2s}, {"2.0s", 2s}, {"1m2.5s", 62500ms}, {"1h", 1h}, {"10.9s", 10900ms}};
  for (const Case& c : cases) EXPECT_EQ(schedule::ParseFineDuration(c.text, "--clear-for"), c.duration) << c.text;
  const std::string refused[] = {"0.5", ".5s", "0.25s", "1.5m", "0.s", "0.5s1s", "0,5s", "-0.5s", "0.5ms", "500ms", ""};
  // These texts are wrong for both parsers. "0.5s", the form on which the two differ, is checked
  // by itself after the loop.
  for (const std::string& text : refused) {
    EXPECT_THROW(schedule::ParseFineDuration(text, "--clear-for"), schedule::ScheduleError) << text;
    EXPECT_THROW(schedule::ParseDuration(text, "--period"), schedule::ScheduleError) << text;
  }
  EXPECT_THROW(schedule::ParseDuration("0.5s", "--period"), schedule::ScheduleError);
}

TEST(Duration, IsWrittenTheWayItIsReadLeavingOutZeros) {
  struct Case {
    std::chrono::milliseconds duration;
    std::string text;
  };
  // Rounding to the tenth comes before the split into units: 59960 ms becomes 60.0 s and so "1m",
  // not "60s". Halves go up, 12450 ms giving "12.5s", and 49 ms drops to "0s".
  const Case cases[] = {
      {0s, "0s"},          {10s, "10s"},          {90s, "1m30s"},       {5min, "5m"},        {1h, "1h"},
      {1h + 5s, "1h5s"},   {24h, "24h"},          {3h + 1min, "3h1m"},  {12400ms, "12.4s"},  {12449ms, "12.4s"},
      {12450ms, "12.5s"},  {59960ms, "1m"},       {100ms, "0.1s"},      {49ms, "0s"},        {-50s, "-50s"},
      {6min + 10500ms, "6m10.5s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schedule::FormatDuration(c.duration), c.text) << c.duration.count() << " ms";
    // Only whole seconds from zero up can make the round trip here: "-50s" is written but refused
    // when read, and "12.4s" needs the finer parser.
    if (c.duration >= 0s && c.duration % 1s == 0ms) {
      EXPECT_EQ(schedule::ParseDuration(c.text, "test"), c.duration) << c.text;
    }
    // Excludes values that rounding changed: 12449 ms is written "12.4s", which reads back as
    // 12400 ms.
    if (c.duration >= 0s && c.duration % 100ms == 0ms) {
      EXPECT_EQ(schedule::ParseFineDuration(c.text, "test"), c.duration) << c.text;
    }
  }
}

// Only 1 takes the singular, zero included in the plural, and 180 minutes are not turned into
// hours.
TEST(Duration, IsWrittenInWordsForPeopleWithTheRightNumber) {
  EXPECT_EQ(schedule::FormatMinutesInWords(1min), "1 minute");
  EXPECT_EQ(schedule::FormatMinutesInWords(0min), "0 minutes");
  EXPECT_EQ(schedule::FormatMinutesInWords(2min), "2 minutes");
  EXPECT_EQ(schedule::FormatMinutesInWords(180min), "180 minutes");
}

TEST(Duration, IsCountedDownInMinutesAndSecondsCutToTheSecond) {
  struct Case {
    std::chrono::milliseconds remaining;
    std::string text;
  };
  // Unlike FormatDuration, which rounds, the countdown cuts: 59999 ms shows 00:59. An hours field
  // without padding appears from 1h on, and a time already past shows 00:00 rather than a minus
  // sign.
  const Case cases[] = {{0ms, "00:00"},      {999ms, "00:00"},       {1s, "00:01"},        {59999ms, "00:59"},
                        {10min, "10:00"},    {59min + 59s, "59:59"}, {1h, "1:00:00"},      {3h - 2s, "2:59:58"},
                        {24h, "24:00:00"},   {-5s, "00:00"}};
  for (const Case& c : cases) EXPECT_EQ(schedule::FormatCountdown(c.remaining), c.text) << c.remaining.count() << " ms";
}

TEST(UtcTime, IsWrittenToTheSecondForStatusAndToTheMillisecondForLogs) {
  using std::chrono::December;
  using std::chrono::February;
  using std::chrono::January;
  struct Case {
    // Must be fine enough to hold nanoseconds: the 999999999ns case would not convert implicitly
    // to a coarser time point.
    schedule::TimePoint time;
    std::string status;
    std::string log;
  };
  const std::chrono::sys_days day = std::chrono::year(2026) / December / 15;
  const Case cases[] = {
      {day + 14h + 30min + 12ms, "14:30:00 UTC", "2026-12-15 14:30:00.012 UTC"},
      // Cut, not rounded: a status line never shows a second that has not begun.
      {day + 14h + 29min + 59999999us, "14:29:59 UTC", "2026-12-15 14:29:59.999 UTC"},
      {day + 23h + 59min + 59s + 999999999ns, "23:59:59 UTC", "2026-12-15 23:59:59.999 UTC"},
      {std::chrono::sys_days(std::chrono::year(2028) / February / 29) + 1h + 2min + 3s + 4ms, "01:02:03 UTC",
       "2028-02-29 01:02:03.004 UTC"},
      {std::chrono::sys_days(std::chrono::year(1970) / January / 1), "00:00:00 UTC", "1970-01-01 00:00:00.000 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schedule::FormatUtcTime(c.time), c.status);
    EXPECT_EQ(schedule::FormatUtcTimestamp(c.time), c.log);
  }
}

}  // namespace
