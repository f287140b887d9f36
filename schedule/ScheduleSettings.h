#pragma once

// The schedule as the settings file holds it: the Schedule key, Interval after each transmission, Period, Offset and
// Slot on the clock (settings/SettingsTable.h).

#include <string>
#include <vector>

#include "schedule/Schedule.h"
#include "settings/IniFile.h"

namespace schedule {

struct RuleReading {
  Rule rule;
  std::vector<std::string> warnings;  // what was not taken as it stands, naming the key, the text and the file
};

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
