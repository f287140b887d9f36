/*
 * Converts durations between text and chrono values, and writes points in time as UTC text.
 * ParseDuration and ParseFineDuration both run through ParseMilliseconds, which walks the text
 * once from left to right and either returns a total or throws ScheduleError. FormatDuration is
 * its counterpart: a duration it writes without a sign can be read back by ParseFineDuration, to
 * the tenth and within the parser's limit. The UTC formatters take their calendar fields from
 * Split. Nothing is kept between calls.
 */
#include "schedule/DurationText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

#include "settings/Quoted.h"

namespace schedule {
namespace {

struct Unit {
  char symbol;
  long long seconds;
};
// Largest first: the order in which a duration is written.
constexpr Unit kUnits[] = {{'h', 3600}, {'m', 60}, {'s', 1}};

// Far beyond any period or interval, and small enough that no caller's arithmetic in milliseconds can overflow.
constexpr long long kLongestDuration_s = INT_MAX;

[[noreturn]] void ThrowNotADuration(std::string_view text, std::string_view source, std::string_view why) {
  throw ScheduleError(std::string(source) + " " + settings::Quoted(text) + " " + std::string(why));
}

// The time of day and the day of `time`, both cut to the millisecond.
struct UtcParts {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::milliseconds> time;
};

UtcParts Split(TimePoint time) {
  // Floor, not a truncating cast, so that a time before 1970 falls on its own day and the rest is
  // never negative: one millisecond before the epoch is 1969-12-31 23:59:59.999.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  return {std::chrono::year_month_day(day),
          std::chrono::hh_mm_ss(std::chrono::floor<std::chrono::milliseconds>(time - day))};
}

// The date and the time to the millisecond, `between` them and `zone` after.
std::string Timestamp(TimePoint time, const char* between, const char* zone) {
  const UtcParts parts = Split(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%s%02d:%02d:%02d.%03d%s", static_cast<int>(parts.date.year()),
                static_cast<unsigned>(parts.date.month()), static_cast<unsigned>(parts.date.day()), between,
                static_cast<int>(parts.time.hours().count()), static_cast<int>(parts.time.minutes().count()),
                static_cast<int>(parts.time.seconds().count()), static_cast<int>(parts.time.subseconds().count()),
                zone);
  return text;
}

// The duration `text` gives, in milliseconds; tenths of a second only where `fine`.
std::chrono::milliseconds ParseMilliseconds(std::string_view text, std::string_view source, bool fine) {
  constexpr std::string_view kHowToWrite =
      "is not a duration: write whole hours, minutes and seconds in that order, each with its unit, such as 10s, "
      "5m, 1h or 1m30s";
  constexpr std::string_view kHowToWriteFine =
      "is not a duration: write hours, minutes and seconds in that order, each with its unit, seconds with at "
      "most one decimal, such as 0.5s, 2s, 5m or 1m30s";
  const std::string_view howToWrite = fine ? kHowToWriteFine : kHowToWrite;
  // The loop below would not run for an empty text, which would then pass as 0s.
  if (text.empty()) ThrowNotADuration(text, source, howToWrite);
  long long total_s = 0;
  long long fraction_ms = 0;
  const char* const end = text.data() + text.size();
  const Unit* nextUnit = std::begin(kUnits);
  // Each pass reads one part, digits and unit, and leaves `at` behind the unit: "1m30s" adds 60,
  // then 30, and returns 90 seconds.
  for (const char* at = text.data(); at != end;) {
    // from_chars would take a minus sign; only digits start a part.
    if (*at < '0' || *at > '9') ThrowNotADuration(text, source, howToWrite);
    unsigned long long count = 0;
    auto [unitAt, error] = std::from_chars(at, end, count);
    // On overflow from_chars leaves `count` at 0, so without this check a very long row of digits
    // would count as nothing.
    if (error == std::errc::result_out_of_range) ThrowNotADuration(text, source, "is too long");
    // Tenths, as FormatDuration writes them, so that a duration read is shown as it was written.
    if (fine && unitAt != end && *unitAt == '.') {
      // The decimal, its digit and the 's' must be the last three characters, which refuses
      // "0.25s" and "1.5m". The length is tested first, so the two reads behind it stay inside the
      // text.
      if (end - unitAt != 3 || unitAt[1] < '0' || unitAt[1] > '9' || unitAt[2] != 's')
        ThrowNotADuration(text, source, howToWrite);
      // Kept apart from `total_s`, so the limit below is tested on whole seconds alone. The cursor
      // then moves on to the 's', which goes through the same unit check as in a text without a
      // decimal.
      fraction_ms = (unitAt[1] - '0') * 100;
      unitAt += 2;
    }
    if (unitAt == end) ThrowNotADuration(text, source, howToWrite);
    // The search starts behind the unit used last, which enforces both the order and the single
    // use: after the 's' of "30s1m" nothing is left to search, so the 'm' is refused.
    const Unit* unit = std::find_if(nextUnit, std::end(kUnits), [&](const Unit& u) { return u.symbol == *unitAt; });
    if (unit == std::end(kUnits)) ThrowNotADuration(text, source, howToWrite);
    // Dividing the room left, rather than multiplying the count, keeps the test itself from
    // overflowing. "596523h" fits and leaves 847 seconds, so "14m" may follow but "15m" may not.
    // `total_s` never passes the limit, so the cast never sees a negative number.
    if (count > static_cast<unsigned long long>((kLongestDuration_s - total_s) / unit->seconds))
      ThrowNotADuration(text, source, "is too long");
    total_s += static_cast<long long>(count) * unit->seconds;
    nextUnit = unit + 1;
    at = unitAt + 1;
  }
  return std::chrono::seconds(total_s) + std::chrono::milliseconds(fraction_ms);
}

}  // namespace

std::chrono::seconds ParseDuration(std::string_view text, std::string_view source) {
  // The cast drops nothing: without `fine` a decimal is refused, so the total is whole seconds.
  return std::chrono::duration_cast<std::chrono::seconds>(ParseMilliseconds(text, source, false));
}

std::chrono::milliseconds ParseFineDuration(std::string_view text, std::string_view source) {
  return ParseMilliseconds(text, source, true);
}

std::string FormatDuration(std::chrono::milliseconds duration) {
  // The magnitude is rounded and the sign put in front, so -1250 ms gives "-1.3s" just as 1250 ms
  // gives "1.3s". The parsers refuse a sign.
  if (duration < std::chrono::milliseconds::zero()) return std::string("-").append(FormatDuration(-duration));
  // Rounded before it is split into units, so that a carry reaches the minutes: 59960 ms becomes
  // 600 tenths and reads "1m", not "60s".
  const long long tenths = (duration.count() + 50) / 100;
  const long long hours = tenths / 36000;
  const long long minutes = tenths / 600 % 60;
  const long long secondTenths = tenths % 600;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (minutes > 0) text += std::to_string(minutes) + "m";
  // The empty text is the case where all units are zero, which must still give "0s".
  if (secondTenths > 0 || text.empty()) {
    text += std::to_string(secondTenths / 10);
    if (secondTenths % 10 != 0) text.append(".").append(std::to_string(secondTenths % 10));
    text += "s";
  }
  return text;
}

std::string FormatMinutesInWords(std::chrono::minutes duration) {
  return std::to_string(duration.count()) + (duration == std::chrono::minutes(1) ? " minute" : " minutes");
}

std::string FormatCountdown(std::chrono::milliseconds remaining) {
  // A countdown that has run out stays at "00:00" instead of showing a negative time.
  const long long total_s = std::max<long long>(0, std::chrono::floor<std::chrono::seconds>(remaining).count());
  char text[32];
  // 3599 seconds give "59:59" and 3600 give "1:00:00"; the hours are neither padded nor wrapped at
  // a day.
  if (total_s < 3600) {
    std::snprintf(text, sizeof text, "%02lld:%02lld", total_s / 60, total_s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total_s / 3600, total_s / 60 % 60, total_s % 60);
  }
  return text;
}

std::string FormatUtcTime(TimePoint time) {
  const UtcParts parts = Split(time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d UTC", static_cast<int>(parts.time.hours().count()),
                static_cast<int>(parts.time.minutes().count()), static_cast<int>(parts.time.seconds().count()));
  return text;
}

std::string FormatUtcTimestamp(TimePoint time) { return Timestamp(time, " ", " UTC"); }

std::string FormatRfc3339(TimePoint time) { return Timestamp(time, "T", "Z"); }

}  // namespace schedule
