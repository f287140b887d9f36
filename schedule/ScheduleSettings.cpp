/*
 * Loads the schedule rule and the channel timings from the settings file and stores them again. A
 * duration that cannot be used does not stop the reading: it is replaced, and a warning is added
 * to the result for the caller to show. Each duration goes through ReadAnyDuration, by way of
 * ReadDuration for whole seconds or ReadFineDuration for tenths. ReadRule then also holds offset
 * and slot against the period, which no single key's range can do. The writers use FormatDuration,
 * whose text these parsers read.
 */
#include "schedule/ScheduleSettings.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "schedule/DurationText.h"
#include "settings/SettingsTable.h"

namespace schedule {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A duration from the file, in milliseconds: nothing when the key is missing or empty; a text that `parse` refuses,
// or one outside the range, gives the default or the nearer end, with a warning.
template <typename Setting>
std::optional<milliseconds> ReadAnyDuration(const settings::IniFile& ini, const Setting& setting, milliseconds minimum,
                                            milliseconds maximum, std::optional<milliseconds> fallback,
                                            milliseconds (*parse)(std::string_view, std::string_view),
                                            std::vector<std::string>& warnings) {
  const std::string text = ini.ReadString(settings::kSection, setting.key, "");
  // Here and after a refused text the fallback is returned as it stands, without passing the range
  // check below.
  if (text.empty()) return fallback;
  const std::string where = settings::Capitalized(settings::Origin::File(ini.FileName()).Name(setting, text));
  milliseconds duration{};
  try {
    // Only the fact that `parse` threw ScheduleError is used, not its message, since `where`
    // already names the file's setting and text. Other exceptions go on to the caller.
    duration = parse(text, setting.key);
  } catch (const ScheduleError&) {
    warnings.push_back(where + " is not a duration (such as 10s, 5m, 1h or 1m30s); " +
                       (fallback ? FormatDuration(*fallback) : "none") + " is used");
    return fallback;
  }
  // Both ends belong to the range, and `minimum` must not be above `maximum`, as std::clamp
  // requires. With a range of 1s to 1h, "2h" gives 1h with a warning, while "1h" passes without
  // one.
  const milliseconds nearest = std::clamp(duration, minimum, maximum);
  if (nearest != duration) {
    warnings.push_back(where + " is out of range (" + FormatDuration(minimum) + " to " + FormatDuration(maximum) +
                       "); " + FormatDuration(nearest) + " is used");
  }
  return nearest;
}

// Gives nothing only for a setting without a fallback whose text is missing, empty or refused. The
// lambda is there because ParseDuration returns seconds, while ReadAnyDuration takes a pointer to
// a function returning milliseconds; it must stay without captures to convert to one.
std::optional<seconds> ReadDuration(const settings::IniFile& ini, const settings::DurationSetting& setting,
                                    std::vector<std::string>& warnings) {
  const std::optional<milliseconds> duration = ReadAnyDuration(
      ini, setting, seconds(setting.minimum_s), seconds(setting.maximum_s),
      setting.fallback_s ? std::optional<milliseconds>(seconds(*setting.fallback_s)) : std::nullopt,
      [](std::string_view text, std::string_view source) { return milliseconds(ParseDuration(text, source)); },
      warnings);
  if (!duration) return std::nullopt;
  // Loses nothing, as the parsed value, the limits and the fallback are all whole seconds.
  return std::chrono::duration_cast<seconds>(*duration);
}

milliseconds ReadFineDuration(const settings::IniFile& ini, const settings::FineDurationSetting& setting,
                              std::vector<std::string>& warnings) {
  // A fallback is always passed, so ReadAnyDuration has a value on every path and may be
  // dereferenced.
  return *ReadAnyDuration(ini, setting, milliseconds(setting.minimum_ms), milliseconds(setting.maximum_ms),
                          milliseconds(setting.fallback_ms), ParseFineDuration, warnings);
}

}  // namespace

ChannelTimingsReading ReadChannelTimings(const settings::IniFile& ini) {
  ChannelTimingsReading reading;
  reading.clearFor = ReadFineDuration(ini, settings::kClearFor, reading.warnings);
  // This key is also the switch: empty or missing means no AfterActivity, and the keys below are
  // then not read and give no warnings. Any other text switches it on, even one that is no
  // duration, which brings the fallback and a warning.
  if (ini.ReadString(settings::kSection, settings::kAfterActivity.key, "").empty()) return reading;
  // A braced list is evaluated in order, so the warnings come in the order of these fields. For
  // `yield` only the number 1 counts as yes.
  reading.afterActivity = AfterActivity{
      .longest = ReadFineDuration(ini, settings::kAfterActivity, reading.warnings),
      .quiet = ReadFineDuration(ini, settings::kQuiet, reading.warnings),
      .clearFor = reading.clearFor,
      .minSpacing = ReadFineDuration(ini, settings::kMinSpacing, reading.warnings),
      .yield = ini.ReadInteger(settings::kSection, settings::kYield, 0) == 1,
  };
  return reading;
}

void WriteChannelTimings(settings::IniFile& ini, const std::optional<AfterActivity>& afterActivity,
                         milliseconds clearFor) {
  ini.WriteTogether([&] {
    // FormatDuration rounds to tenths, so a value finer than that changes on its way through the
    // file: 1250 ms is read back as 1.3s.
    ini.WriteString(settings::kSection, settings::kClearFor.key, FormatDuration(clearFor));
    // The empty text is what ReadChannelTimings takes as switched off, so it has to be written, or
    // an earlier value would stay in force.
    ini.WriteString(settings::kSection, settings::kAfterActivity.key,
                    afterActivity ? FormatDuration(afterActivity->longest) : "");
    // Leaves the lambda only. The keys for quiet, spacing and yield keep what the file holds.
    if (!afterActivity) return;
    ini.WriteString(settings::kSection, settings::kQuiet.key, FormatDuration(afterActivity->quiet));
    ini.WriteString(settings::kSection, settings::kMinSpacing.key, FormatDuration(afterActivity->minSpacing));
    ini.WriteInteger(settings::kSection, settings::kYield, afterActivity->yield ? 1 : 0);
  });
}

RuleReading ReadRule(const settings::IniFile& ini) {
  RuleReading reading;
  const std::string name = ini.ReadString(settings::kSection, settings::kSchedule.key, "");
  // No name at all means the first rule and gives no warning; a name that Find does not know ends
  // at the same rule, but with one.
  const std::optional<std::size_t> chosen = name.empty() ? std::optional<std::size_t>(0) : settings::kSchedule.Find(name);
  if (!chosen) {
    reading.warnings.push_back(
        settings::Capitalized(settings::Origin::File(ini.FileName()).Name(settings::kSchedule, name)) + " is none of " +
        settings::kSchedule.NameList() + "; " + std::string(settings::kScheduleNames[0]) + " is used");
  }
  if (chosen.value_or(0) == 0) {
    const settings::NumberReading interval = settings::ReadNumber(ini, settings::kInterval);
    if (interval.warning) reading.warnings.push_back(*interval.warning);
    reading.rule = AfterEachTransmission{std::chrono::minutes(interval.value)};
    return reading;
  }
  OnTheClock rule;
  // Dereferencing needs a fallback in both kPeriod and kOffset: without one, a missing key would
  // leave the optional empty. The slot may be absent, which OnTheClock takes as the whole period.
  rule.period = *ReadDuration(ini, settings::kPeriod, reading.warnings);
  rule.offset = *ReadDuration(ini, settings::kOffset, reading.warnings);
  rule.slot = ReadDuration(ini, settings::kSlot, reading.warnings);
  const auto where = [&](const settings::DurationSetting& setting, seconds value) {
    return settings::Capitalized(settings::Origin::File(ini.FileName()).Name(setting, FormatDuration(value)));
  };
  // Each value has passed its own range by now, but together they can still be a rule that
  // CheckRule refuses, and Schedule's constructor would throw. The period stands and the offset
  // gives way: 5m at an offset of 5m becomes 5m at 0s.
  if (rule.offset >= rule.period) {
    reading.warnings.push_back(where(settings::kOffset, rule.offset) + " is not less than the period " +
                               FormatDuration(rule.period) + "; 0s is used");
    rule.offset = seconds(0);
  }
  if (rule.slot && *rule.slot > rule.period) {
    reading.warnings.push_back(where(settings::kSlot, *rule.slot) + " is longer than the period " +
                               FormatDuration(rule.period) + "; the period is used");
    // No slot means the same as a slot of the full period, so 6m in a period of 5m ends up as 5m.
    rule.slot.reset();
  }
  reading.rule = rule;
  return reading;
}

void WriteRule(settings::IniFile& ini, const Rule& rule) {
  if (std::holds_alternative<AfterEachTransmission>(rule)) {
    // Only the name is stored. The interval, which ReadRule takes from kInterval, is not written
    // here, and the keys of the other rule stay as they are.
    ini.WriteString(settings::kSection, settings::kSchedule.key, settings::kScheduleNames[0]);
    return;
  }
  const auto& onTheClock = std::get<OnTheClock>(rule);
  ini.WriteTogether([&] {
    // ReadRule tells the rules apart by position, 0 being the interval and anything else the
    // clock, so the order of the names matters.
    ini.WriteString(settings::kSection, settings::kSchedule.key, settings::kScheduleNames[1]);
    ini.WriteString(settings::kSection, settings::kPeriod.key, FormatDuration(onTheClock.period));
    ini.WriteString(settings::kSection, settings::kOffset.key, FormatDuration(onTheClock.offset));
    // Written even when there is no slot, since a slot left in the file by an earlier rule would
    // otherwise be read into this one.
    ini.WriteString(settings::kSection, settings::kSlot.key, onTheClock.slot ? FormatDuration(*onTheClock.slot) : "");
  });
}

}  // namespace schedule
