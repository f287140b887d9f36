// The schedule as the settings file holds it, read from and written to a real INI file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/ScheduleSettings.h"
#include "tests/support/SettingsFileTest.h"

namespace {

using namespace std::chrono_literals;
using schedule::AfterEachTransmission;
using schedule::OnTheClock;

using ScheduleSettings = testsupport::SettingsFileTest;

// Each row pairs a file's content with the rule it must give and the fragments its warnings must
// contain. A bad setting never stops the reading: the rule is still built, with a replacement for
// that value alone.
TEST_F(ScheduleSettings, ReadsTheRuleAndNamesWhatItCouldNotTake) {
  struct Case {
    std::string content;
    schedule::Rule rule;
    std::vector<std::string> warnings_say = {};
  };
  // Keys of the rule not chosen are ignored: Interval=10 with Period=5m gives a 10 minute
  // interval. Replacements differ by fault: the unreadable period 2d falls back to the default
  // 10m, while 25h is readable but too long and is brought down to 24h. Offset and slot are
  // checked against the period: an offset equal to it becomes 0s, a slot longer than it is
  // dropped.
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
  // All three rules go into the same settings in turn, so the order matters: the second has no
  // slot and a zero offset, and a 10s slot or 50s offset left from the first would show up when it
  // is read back.
  for (const schedule::Rule& rule : {schedule::Rule{OnTheClock{3min, 50s, 10s}}, schedule::Rule{OnTheClock{1h, 0s}},
                                     schedule::Rule{AfterEachTransmission{30min}}}) {
    schedule::WriteRule(ini, rule);
    EXPECT_EQ(schedule::ReadRule(ini).rule, rule);
  }
  // The fallback 0 differs from 700, so a key lost in any of the writes is noticed.
  EXPECT_EQ(ini.ReadInteger("Keyquill", "Tone", 0), 700);
}

}  // namespace
