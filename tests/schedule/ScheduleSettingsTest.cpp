// The schedule as the settings file holds it, read from and written to a real INI file.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schedule/ScheduleSettings.h"
#include "tests/support/ReplaceCounter.h"
#include "tests/support/SettingsFileTest.h"

namespace {

using namespace std::chrono_literals;
using schedule::AfterEachTransmission;
using schedule::OnTheClock;

using ScheduleSettings = testsupport::SettingsFileTest;

// The Schedule name is matched whatever its case, a bare Interval number counts as minutes, and an
// empty Slot means no slot.
TEST_F(ScheduleSettings, ReadsTheRuleAndNamesWhatItCouldNotTake) {
  struct Case {
    std::string content;
    schedule::Rule rule;
    // Defaults to empty so that a case with nothing to complain about can leave it out.
    std::vector<std::string> warnings_say = {};
  };
  // What replaces a bad value depends on the fault: "2d" cannot be parsed and gives the default
  // 10m, while 25h parses and is pulled to the nearest limit, 24h. An offset equal to the period
  // goes back to 0s, and a slot longer than the period is dropped.
  const Case cases[] = {
      {"", AfterEachTransmission{30min}},
      {"[Keyquill]\nInterval=10\nPeriod=5m\n", AfterEachTransmission{10min}},
      {"[Keyquill]\nSchedule=onTheClock\n", OnTheClock{10min, 0s}},
      {"[Keyquill]\nSchedule=OnTheClock\nPeriod=5m\nOffset=2m\nSlot=1m30s\n", OnTheClock{5min, 2min, 90s}},
      {"[Keyquill]\nSchedule=OnTheClock\nPeriod=3m\nOffset=50s\nSlot=\n", OnTheClock{3min, 50s}},
      {"[Keyquill]\nSchedule=Sometimes\nInterval=5\n", AfterEachTransmission{5min},
       {"Schedule setting \"Sometimes\"", "none of AfterEachTransmission or OnTheClock"}},
      {"[Keyquill]\nSchedule=OnTheClock\nPeriod=2d\n", OnTheClock{10min, 0s},
       {"Period setting \"2d\"", "not a duration", "10m is used"}},
      {"[Keyquill]\nSchedule=OnTheClock\nPeriod=25h\n", OnTheClock{24h, 0s}, {"out of range (1s to 24h); 24h is used"}},
      {"[Keyquill]\nSchedule=OnTheClock\nPeriod=5m\nOffset=5m\n", OnTheClock{5min, 0s},
       {"Offset setting \"5m\"", "not less than the period 5m; 0s is used"}},
      {"[Keyquill]\nSchedule=OnTheClock\nPeriod=5m\nSlot=6m\n", OnTheClock{5min, 0s},
       {"Slot setting \"6m\"", "longer than the period"}},
  };
  for (const Case& c : cases) {
    const schedule::RuleReading reading = schedule::ReadRule(File(c.content));
    EXPECT_EQ(reading.rule, c.rule) << c.content;
    ExpectWarnings(reading.warnings, c.warnings_say, c.content);
  }
}

TEST_F(ScheduleSettings, WritesWhatItReadsBackKeepingTheOtherKeys) {
  settings::IniFile ini = File("[Keyquill]\nTone=700\n");
  // All three rules go into the same file, and the order matters: the second has no slot, so a
  // Slot=10s left over from the first would show when it is read back.
  for (const schedule::Rule& rule : {schedule::Rule{OnTheClock{3min, 50s, 10s}}, schedule::Rule{OnTheClock{1h, 0s}},
                                     schedule::Rule{AfterEachTransmission{30min}}}) {
    schedule::WriteRule(ini, rule);
    EXPECT_EQ(schedule::ReadRule(ini).rule, rule);
  }
  EXPECT_EQ(ini.ReadInteger("Keyquill", "Tone", 0), 700);
}

// A file from before identification after activity keeps its rule; one with it gets its timings, each default or
// pulled into range where it cannot be taken as it stands.
TEST_F(ScheduleSettings, ReadsTheTimingsOfHearingTheChannelAndNamesWhatItCouldNotTake) {
  using schedule::AfterActivity;
  struct Case {
    std::string content;
    // Empty when the file has no AfterActivity key; the other timings alone do not bring the rule
    // into being.
    std::optional<AfterActivity> afterActivity;
    // Kept apart from the rule because it is read even when there is none, as in the case with
    // ClearFor=0.5s and no AfterActivity.
    std::chrono::milliseconds clearFor;
    std::vector<std::string> warnings_say = {};
  };
  // Without AfterActivity, Quiet=1h lies outside 1s to 10m yet no warning is listed for it. With
  // it, several faults in one file are each named: 10s, 2h and 0s become 30s, 10m and 0.5s. Text
  // that is no duration takes the default instead, "ten minutes" giving 10m.
  const Case cases[] = {
      {"", {}, 2s},
      {"[Keyquill]\nSchedule=OnTheClock\nClearFor=0.5s\nQuiet=1h\n", {}, 500ms},
      {"[Keyquill]\nAfterActivity=10m\n", AfterActivity{.longest = 10min}, 2s},
      {"[Keyquill]\nAfterActivity=30s\nQuiet=1s\nClearFor=1m\nMinSpacing=1h\nYield=1\n",
       AfterActivity{.longest = 30s, .quiet = 1s, .clearFor = 1min, .minSpacing = 1h, .yield = true}, 1min},
      {"[Keyquill]\nAfterActivity=10s\nQuiet=2h\nClearFor=0s\n",
       AfterActivity{.longest = 30s, .quiet = 10min, .clearFor = 500ms}, 500ms,
       {"AfterActivity setting \"10s\"", "out of range (30s to 1h); 30s is used", "Quiet setting \"2h\"",
        "(1s to 10m); 10m is used", "ClearFor setting \"0s\"", "(0.5s to 1m); 0.5s is used"}},
      {"[Keyquill]\nAfterActivity=ten minutes\nMinSpacing=0.25s\n", AfterActivity{.longest = 10min}, 2s,
       {"AfterActivity setting \"ten minutes\"", "not a duration", "10m is used", "MinSpacing setting \"0.25s\""}},
  };
  for (const Case& c : cases) {
    const schedule::ChannelTimingsReading reading = schedule::ReadChannelTimings(File(c.content));
    EXPECT_EQ(reading.afterActivity, c.afterActivity) << c.content;
    EXPECT_EQ(reading.clearFor, c.clearFor) << c.content;
    ExpectWarnings(reading.warnings, c.warnings_say, c.content);
  }
}

TEST_F(ScheduleSettings, WritesTheTimingsOfHearingTheChannelAsItReadsThemBack) {
  settings::IniFile ini = File("[Keyquill]\nTone=700\n");
  // Quiet and clearFor are given half seconds so that a writer or reader working in whole seconds
  // would fail the comparison.
  const schedule::AfterActivity rule{.longest = 90s, .quiet = 2500ms, .clearFor = 1500ms, .minSpacing = 15s,
                                     .yield = true};
  // Set up after the file exists and just before the write, so the count belongs to that one call.
  testsupport::ReplaceCounter replaces(path_);
  schedule::WriteChannelTimings(ini, rule, rule.clearFor);
  EXPECT_EQ(replaces.Count(), 1);  // every key at once: a reader never finds half a rule
  EXPECT_EQ(schedule::ReadChannelTimings(ini).afterActivity, rule);
  // Checks the text itself, since a writer and a reader sharing the same mistake would still agree
  // with each other.
  EXPECT_EQ(ini.ReadString("Keyquill", "Quiet", ""), "2.5s");
  // The file still holds the rule written above, so writing no rule has to take the old one out of
  // effect, while clearFor is stored all the same.
  schedule::WriteChannelTimings(ini, std::nullopt, 700ms);
  EXPECT_EQ(schedule::ReadChannelTimings(ini).afterActivity, std::nullopt);
  EXPECT_EQ(schedule::ReadChannelTimings(ini).clearFor, 700ms);
  EXPECT_EQ(ini.ReadInteger("Keyquill", "Tone", 0), 700);
}

}  // namespace
