#pragma once

// The schedule as the settings file holds it: the Schedule key, Interval after each transmission, Period, Offset and
// Slot on the clock (settings/SettingsTable.h), and the timings of hearing the channel.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "schedule/Decide.h"
#include "schedule/Schedule.h"
#include "settings/IniFile.h"

namespace schedule {

struct RuleReading {
  Rule rule;
  std::vector<std::string> warnings;  // what was not taken as it stands, naming the key, the text and the file
};

// The timings of hearing the channel: identification after activity where the file has an AfterActivity, and the
// time the channel must have been clear, which every rule with a busy input uses.
struct ChannelTimingsReading {
  std::optional<AfterActivity> afterActivity;  // nothing: the rule that ReadRule gives, as before
  std::chrono::milliseconds clearFor{};
  std::vector<std::string> warnings;  // as RuleReading's
};

// AfterActivity, Quiet, ClearFor, MinSpacing and Yield (settings/SettingsTable.h). A missing or empty key gives its
// default; a value that is no duration its default, one out of range the nearer end, each with a warning. Without
// AfterActivity there is no identification after activity, as in a file from before it.
ChannelTimingsReading ReadChannelTimings(const settings::IniFile& ini);

// Writes ClearFor, and AfterActivity (empty for none) with the timings that go with it, in one replace of the file
// (inside an IniFile::WriteTogether, with the writes around it, such as WriteRule's). Throws settings::WriteError.
void WriteChannelTimings(settings::IniFile& ini, const std::optional<AfterActivity>& afterActivity,
                         std::chrono::milliseconds clearFor);

// The rule the file holds: after each transmission unless Schedule says OnTheClock. A value that cannot be used is
// replaced, with a warning: an interval outside 1 to 180 minutes by the nearer end, a period or slot that is no
// duration or outside its range by its default or the nearer end, an offset not less than the period by 0s, a slot
// longer than the period by none. A Schedule that is neither name is after each transmission, with a warning.
RuleReading ReadRule(const settings::IniFile& ini);

// Writes the Schedule key and, on the clock, Period, Offset and Slot (empty for none); the interval after each
// transmission is the Configure dialog's Interval, which it writes itself. All in one replace of the file; throws
// settings::WriteError as the file's writes do.
void WriteRule(settings::IniFile& ini, const Rule& rule);

}  // namespace schedule
