#include "schedule/Decide.h"

#include <algorithm>

#include "schedule/DurationText.h"
#include "settings/SettingsTable.h"

namespace schedule {
namespace {

using std::chrono::milliseconds;

void CheckRange(const settings::FineDurationSetting& setting, milliseconds value) {
  if (value < milliseconds(setting.minimum_ms) || value > milliseconds(setting.maximum_ms))
    throw ScheduleError("the " + std::string(setting.noun) + " " + FormatDuration(value) + " is not from " +
                        FormatDuration(milliseconds(setting.minimum_ms)) + " to " +
                        FormatDuration(milliseconds(setting.maximum_ms)));
}

Action Waiting(Action::Reason reason, TimePoint now, std::optional<TimePoint> askAgainAt,
               std::optional<TimePoint> dueBy) {
  return Action{.kind = Action::Kind::Wait, .reason = reason, .at = now, .askAgainAt = askAgainAt, .dueBy = dueBy};
}

}  // namespace

void Timeline::Add(const Event& event) {
  switch (event.kind) {
    case Event::Kind::ActivityBegan:
      if (activity_) return;
      activity_ = true;
      // The station's receiver may hear its own signal: what begins while it sends is not counted.
      echo_ = sendingSince_.has_value();
      if (!echo_) {
        activityEndedAt_.reset();
        if (!firstActivity_) firstActivity_ = event.at;
      }
      return;
    case Event::Kind::ActivityEnded:
      if (!activity_) return;
      activity_ = false;
      if (echo_) {
        echo_ = false;
        // Clear only from here, though the activity before it may have ended long ago.
        channelClearAt_ = std::max(channelClearAt_, event.at);
      } else {
        activityEndedAt_ = event.at;
      }
      return;
    case Event::Kind::ChannelBusy:
      busy_ = true;
      return;
    case Event::Kind::ChannelClear:
      if (busy_) channelClearAt_ = event.at;
      busy_ = false;
      return;
    case Event::Kind::SendingBegan:
      sendingSince_ = event.at;
      activityWhenSendingBegan_ = ActivityOn();
      return;
    case Event::Kind::Sent:
      lastSentAt_ = sendingSince_.value_or(event.at);
      // Activity that went on as the identification began is a communication still going: it counts from there, so
      // that the next identification comes in time during it and once more at its end.
      if (activityWhenSendingBegan_)
        firstActivity_ = lastSentAt_;
      else
        firstActivity_.reset();
      sendingSince_.reset();
      activityWhenSendingBegan_ = false;
      return;
  }
}

TimePoint Timeline::ClearSince() const {
  return std::max(channelClearAt_, activityEndedAt_.value_or(TimePoint{}));
}

void CheckAfterActivity(const AfterActivity& rule) {
  CheckRange(settings::kAfterActivity, rule.longest);
  CheckRange(settings::kQuiet, rule.quiet);
  CheckRange(settings::kClearFor, rule.clearFor);
  CheckRange(settings::kMinSpacing, rule.minSpacing);
}

std::string Action::Describe() const {
  std::string line = FormatUtcTimestamp(at) + " ";
  const auto by = [this](std::string_view words) {
    return dueBy ? std::string(words) + FormatUtcTime(*dueBy) : std::string();
  };
  // After activity the time is the identification's latest; on the clock, the slot's last moment to key.
  const std::string_view latest = activitySince ? ", identification due by " : ", the slot holds it if keyed by ";
  switch (reason) {
    case Reason::NoActivity: return line + "no activity since the last identification: nothing is due";
    case Reason::Due: line += "identification due by " + FormatUtcTime(*dueBy); break;
    case Reason::DeferredBusy: line += "deferred: the channel is busy" + by(latest); break;
    case Reason::Clear: line += "sent: the channel is clear"; break;
    case Reason::SentOverActivity: line += "sent over activity" + by(", due by "); break;
    case Reason::SkippedBusy: return line + "skipped: channel busy";
  }
  if (activitySince) line += " (activity began " + FormatUtcTime(*activitySince) + ")";
  return line;
}

Action Decide(const AfterActivity& rule, const Timeline& timeline, TimePoint now) {
  if (!timeline.FirstActivity()) return Waiting(Action::Reason::NoActivity, now, std::nullopt, std::nullopt);
  // A clock stepped back since (set wrong, then put right) leaves times ahead of now: counted from now instead, so
  // that no identification waits for as long as the clock went back.
  const std::optional<TimePoint> first = std::min(*timeline.FirstActivity(), now);
  const TimePoint spacingEnd =
      timeline.LastSentAt() ? std::min(*timeline.LastSentAt(), now) + rule.minSpacing : TimePoint{};
  const TimePoint dueBy = std::max(*first + rule.longest, spacingEnd);
  const auto decided = [&](Action::Kind kind, Action::Reason reason, std::optional<TimePoint> askAgainAt) {
    Action action = Waiting(reason, now, askAgainAt, dueBy);
    action.kind = kind;
    action.activitySince = first;
    return action;
  };
  // The end of the communication: activity stopped for `quiet`, the channel clear for `clearFor`.
  std::optional<TimePoint> readyAt;
  if (!timeline.Busy()) {
    readyAt = std::max({std::min(timeline.ActivityEndedAt().value_or(*first), now) + rule.quiet,
                        std::min(timeline.ClearSince(), now) + rule.clearFor, spacingEnd});
    if (now >= *readyAt) return decided(Action::Kind::Send, Action::Reason::Clear, std::nullopt);
  }
  if (now >= dueBy) {
    if (!timeline.Busy()) return decided(Action::Kind::Send, Action::Reason::Clear, std::nullopt);
    if (rule.yield) return decided(Action::Kind::Wait, Action::Reason::DeferredBusy, std::nullopt);
    return decided(Action::Kind::Send, Action::Reason::SentOverActivity, std::nullopt);
  }
  // The channel busy without activity (a lost input, the station's own signal still heard) defers it.
  const Action::Reason reason =
      timeline.Busy() && !timeline.ActivityOn() ? Action::Reason::DeferredBusy : Action::Reason::Due;
  return decided(Action::Kind::Wait, reason, readyAt ? std::min(*readyAt, dueBy) : dueBy);
}

Action DecideAfterBusy(milliseconds clearFor, const Start& start, milliseconds preparation, milliseconds onAir,
                       const Timeline& timeline, TimePoint now) {
  // Keyed later than planned, the transmission still leaves no earlier than it was to.
  std::optional<TimePoint> readyAt;
  if (!timeline.Busy()) readyAt = std::max(std::min(timeline.ClearSince(), now) + clearFor, start.prepareAt);
  std::optional<TimePoint> latest;
  if (start.slotEndAt) latest = *start.slotEndAt - onAir - preparation;
  const auto sendAt = [&] { return std::max(readyAt.value_or(now), now); };
  if (latest && (readyAt ? sendAt() > *latest : now >= *latest))
    return Action{.kind = Action::Kind::Skip, .reason = Action::Reason::SkippedBusy, .at = now, .dueBy = latest};
  if (readyAt && now >= *readyAt)
    return Action{.kind = Action::Kind::Send, .reason = Action::Reason::Clear, .at = now, .dueBy = latest};
  return Waiting(Action::Reason::DeferredBusy, now, readyAt ? readyAt : latest, latest);
}

}  // namespace schedule
