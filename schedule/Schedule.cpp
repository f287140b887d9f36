#include "schedule/Schedule.h"

#include <algorithm>
#include <utility>

#include "schedule/DurationText.h"
#include "settings/SettingsTable.h"

namespace schedule {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The limits the settings hold them to.
constexpr seconds kShortestPeriod{settings::kPeriod.minimum_s};
constexpr seconds kLongestPeriod{settings::kPeriod.maximum_s};
constexpr seconds kShortestSlot{settings::kSlot.minimum_s};

void CheckOnTheClock(const OnTheClock& rule) {
  if (rule.period < kShortestPeriod || rule.period > kLongestPeriod)
    throw ScheduleError("the period " + FormatDuration(rule.period) + " is not from " + FormatDuration(kShortestPeriod) +
                        " to " + FormatDuration(kLongestPeriod));
  if (rule.offset < seconds::zero() || rule.offset >= rule.period)
    throw ScheduleError("the offset " + FormatDuration(rule.offset) + " is not from 0s to less than the period " +
                        FormatDuration(rule.period));
  if (rule.slot && (*rule.slot < kShortestSlot || *rule.slot > rule.period))
    throw ScheduleError("the slot " + FormatDuration(*rule.slot) + " is not from " + FormatDuration(kShortestSlot) +
                        " to the period " + FormatDuration(rule.period));
}

// The first boundary at or after `time`. A time before the day's first boundary is still in the previous day's
// last period, which ends at that first boundary.
TimePoint BoundaryAtOrAfter(const OnTheClock& rule, TimePoint time) {
  const TimePoint midnight = std::chrono::floor<std::chrono::days>(time);
  const TimePoint first = midnight + rule.offset;
  if (time <= first) return first;
  auto periods = (time - first) / rule.period;
  if (first + periods * rule.period < time) ++periods;
  const TimePoint boundary = first + periods * rule.period;
  // The count starts again at midnight: past the day's last boundary comes the next day's first.
  const TimePoint nextMidnight = midnight + std::chrono::days(1);
  return boundary < nextMidnight ? boundary : nextMidnight + rule.offset;
}

TimePoint BoundaryAfter(const OnTheClock& rule, TimePoint boundary) {
  return BoundaryAtOrAfter(rule, boundary + TimePoint::duration(1));
}

milliseconds WholeSlot(const OnTheClock& rule) { return rule.slot.value_or(rule.period); }

// The end of the slot that starts at `boundary`: never past the next boundary.
TimePoint SlotEnd(const OnTheClock& rule, TimePoint boundary) {
  return std::min(boundary + WholeSlot(rule), BoundaryAfter(rule, boundary));
}

}  // namespace

void CheckRule(const Rule& rule) {
  if (const auto* afterEach = std::get_if<AfterEachTransmission>(&rule)) {
    if (afterEach->interval <= milliseconds::zero())
      throw ScheduleError("the interval " + FormatDuration(afterEach->interval) + " is not longer than 0s");
    return;
  }
  CheckOnTheClock(std::get<OnTheClock>(rule));
}

// Rounded up to a tenth of a second, so that a length that overruns never reads as short enough.
std::string TenthsText(milliseconds duration) {
  constexpr milliseconds kTenth{100};
  return FormatDuration((duration + kTenth - milliseconds(1)) / kTenth * kTenth);
}

std::string Overrun::Describe(std::string_view text) const {
  return std::string(text) + " takes " + TenthsText(onAir) + " with its tail; its slot is " + FormatDuration(slot);
}

std::string PassedBy::Describe(std::string_view text) const {
  return std::string(text) + " takes " + TenthsText(onAir) + " with its tail and " + TenthsText(preparation) +
         " to prepare, longer than the period " + FormatDuration(period);
}

Schedule::Schedule(Rule rule, const Clock& clock) : rule_(std::move(rule)), clock_(clock) { CheckRule(rule_); }

Decision Schedule::Next(milliseconds preparation, milliseconds onAir) {
  const TimePoint now = clock_.Now();
  if (const auto* onTheClock = std::get_if<OnTheClock>(&rule_))
    return NextOnTheClock(*onTheClock, now, preparation, onAir);

  TimePoint prepareAt = now;
  if (lastEnd_) {
    // The clock has been set back since: counted from its old reading the wait would grow by as much. The
    // interval counts from now instead, so it is never longer than the interval itself.
    if (*lastEnd_ > now) lastEnd_ = now;
    prepareAt = std::max(now, *lastEnd_ + held_ + std::get<AfterEachTransmission>(rule_).interval);
  }
  return Start{.firstToneAt = prepareAt + preparation, .prepareAt = prepareAt};
}

Decision Schedule::NextOnTheClock(const OnTheClock& rule, TimePoint now, milliseconds preparation,
                                  milliseconds onAir) const {
  TimePoint earliest = now + preparation;
  if (lastSlot_ && *lastSlot_ >= earliest && *lastSlot_ - earliest < rule.period)
    earliest = *lastSlot_ + TimePoint::duration(1);
  std::optional<Overrun> passedOver;
  std::optional<PassedBy> passedBy;
  if (lastSlot_) {
    // The boundaries skipped since the last slot that the transmission there and this one's preparation reach past.
    const TimePoint reach = *lastSlot_ + onAir + preparation;
    for (TimePoint boundary = BoundaryAfter(rule, *lastSlot_); boundary < earliest && boundary < reach;
         boundary = BoundaryAfter(rule, boundary)) {
      if (!passedBy) passedBy = PassedBy{.onAir = onAir, .preparation = preparation, .period = rule.period};
      passedBy->boundaries.push_back(boundary);
    }
  }
  for (TimePoint boundary = BoundaryAtOrAfter(rule, earliest);; boundary = BoundaryAfter(rule, boundary)) {
    const TimePoint slotEnd = SlotEnd(rule, boundary);
    const auto slot = std::chrono::duration_cast<milliseconds>(slotEnd - boundary);
    if (onAir <= slot)
      return Start{.firstToneAt = boundary, .prepareAt = boundary - preparation, .slotEndAt = slotEnd,
                   .passedOver = passedOver, .passedBy = passedBy};
    const Overrun overrun{.boundary = boundary, .onAir = onAir, .slot = slot};
    // Only a day's last period can be short, and the next day's first slot is whole: a transmission that does
    // not fit a whole slot fits none.
    if (slot == WholeSlot(rule)) return overrun;
    passedOver = overrun;
  }
}

void Schedule::Finished(const Start& start) {
  lastSlot_ = start.firstToneAt;
  lastEnd_ = clock_.Now();
  held_ = milliseconds::zero();
}

void Schedule::Held(milliseconds held) { held_ += held; }

Turn TurnOf(const Rule& rule, const Start& start, long made) {
  const auto minute = std::chrono::floor<std::chrono::minutes>(start.firstToneAt);
  if (const auto* clock = std::get_if<OnTheClock>(&rule)) {
    const auto sinceEpoch = std::chrono::floor<std::chrono::seconds>(start.firstToneAt).time_since_epoch();
    return {std::chrono::floor<std::chrono::seconds>(sinceEpoch - clock->offset).count() / clock->period.count(),
            minute};
  }
  return {made, minute};
}

}  // namespace schedule
