#pragma once

// Durations and times as the command line takes them and messages show them.

#include <chrono>
#include <string>
#include <string_view>

#include "schedule/Clock.h"
#include "schedule/ScheduleError.h"

namespace schedule {

// Reads a duration written as whole numbers of hours, minutes and seconds, each followed by its unit (h, m, s),
// largest first and each unit at most once: "10s", "5m", "1h", "90s", "1m30s", "1h30m". Anything else (no unit,
// "1.5m", "30s1m", spaces, a sign, capitals) throws ScheduleError naming `source` (such as "--period") and the
// text, as does a duration of more than 68 years. A part may run past the next unit up ("90s", "1m75s"): whether
// the whole is in range is for the rule it is meant for to say.
std::chrono::seconds ParseDuration(std::string_view text, std::string_view source);

// Reads a duration to the tenth of a second, as ParseDuration does and with one decimal to the seconds, the way
// FormatDuration writes a part of a second: "0.5s", "2s", "1m2.5s". "1.5m", "0.5", ".5s" and "0.25s" throw.
std::chrono::milliseconds ParseFineDuration(std::string_view text, std::string_view source);

// Writes a duration the way ParseDuration reads it, leaving out the units that are zero: "1m30s", "1h5s", "0s".
// A part of a second is shown in tenths, rounded to the nearest: "12.4s".
std::string FormatDuration(std::chrono::milliseconds duration);

// Whole minutes in words for people, singular and plural right: "1 minute", "30 minutes".
std::string FormatMinutesInWords(std::chrono::minutes duration);

// The time left on a countdown, cut to the second: "09:58", and from an hour on "2:59:58".
std::string FormatCountdown(std::chrono::milliseconds remaining);

// A time as UTC for a status line, to the second (cut, not rounded): "14:30:00 UTC".
std::string FormatUtcTime(TimePoint time);

// A time as UTC for a log line, with the date and to the millisecond (cut): "2026-12-15 14:30:00.012 UTC".
std::string FormatUtcTimestamp(TimePoint time);

// The same as RFC 3339 writes it, for files that programs read: "2026-12-15T14:30:00.012Z".
std::string FormatRfc3339(TimePoint time);

}  // namespace schedule
