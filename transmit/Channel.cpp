/*
 * Folds two readings, the busy input and others' PTT, into one busy state and a timeline of
 * events, all guarded by one mutex. Readings go through Update, which records only the edges
 * between the old and the new combined state; the station's own transmissions are added to the
 * timeline directly and leave the busy state alone. Waiters are woken once the lock is released,
 * and judge by the count of events whether anything happened.
 */
#include "transmit/Channel.h"

#include <utility>

namespace transmit {
namespace {

bool IsActivity(ChannelState input, ChannelState othersPtt) {
  return input == ChannelState::Busy || othersPtt == ChannelState::Busy;
}

// Busy without being activity too: an input that cannot be read, or a rig whose PTT cannot be read.
bool IsBusy(ChannelState input, ChannelState othersPtt) {
  return input != ChannelState::Clear || othersPtt != ChannelState::Clear;
}

}  // namespace

void Channel::ObserveLosses(LossObserver observer) {
  const std::lock_guard lock(mutex_);
  lossObserver_ = std::move(observer);
}

void Channel::Hear(bool heard) {
  {
    const std::lock_guard lock(mutex_);
    heard_ = heard;
    // Lost rather than Busy: from a clear channel this adds ChannelBusy but no ActivityBegan, as
    // nothing has been heard yet.
    const ChannelState state = heard ? ChannelState::Lost : ChannelState::Clear;
    Update(state, ChannelState::Clear, std::chrono::system_clock::now());
  }
  changed_.notify_all();
}

bool Channel::Heard() const {
  const std::lock_guard lock(mutex_);
  return heard_;
}

void Channel::Tell(const BusyWatch::Change& change) {
  LossObserver observer;
  {
    const std::lock_guard lock(mutex_);
    // A reading that arrives after Hear(false) is dropped, or it would leave a state that no later
    // reading clears.
    if (!heard_) return;
    bool& lossSaid = change.what == Watched::OthersPtt ? othersPttLossSaid_ : inputLossSaid_;
    // A Lost without a problem text is not told and leaves the flag unset, so a later Lost that
    // carries one still is.
    const bool lossBegins = change.state == ChannelState::Lost && !change.problem.empty() && !lossSaid;
    if (change.state != ChannelState::Lost) lossSaid = false;
    if (lossBegins) lossSaid = true;
    if (change.what == Watched::OthersPtt)
      Update(input_, change.state, change.at);
    else
      Update(change.state, othersPtt_, change.at);
    // Copied under the lock and called after it, so that the observer may call back into the
    // channel without deadlock.
    if (lossBegins) observer = lossObserver_;
  }
  changed_.notify_all();
  if (observer) observer(change);
}

void Channel::Update(ChannelState input, ChannelState othersPtt, std::chrono::system_clock::time_point at) {
  const bool wasActivity = IsActivity(input_, othersPtt_);
  const bool wasBusy = IsBusy(input_, othersPtt_);
  input_ = input;
  othersPtt_ = othersPtt;
  const bool activity = IsActivity(input_, othersPtt_);
  const bool busy = IsBusy(input_, othersPtt_);
  using Kind = schedule::Event::Kind;
  // The order nests activity inside busy: Clear to Busy adds ChannelBusy, then ActivityBegan; Busy
  // to Lost adds ActivityEnded alone, as the channel stays busy.
  if (busy && !wasBusy) Add(Kind::ChannelBusy, at);
  if (activity && !wasActivity) Add(Kind::ActivityBegan, at);
  if (!activity && wasActivity) Add(Kind::ActivityEnded, at);
  if (!busy && wasBusy) Add(Kind::ChannelClear, at);
}

void Channel::TellSendingBegan(std::chrono::system_clock::time_point at) {
  TellEvent(schedule::Event::Kind::SendingBegan, at);
}

void Channel::TellSent(std::chrono::system_clock::time_point at) { TellEvent(schedule::Event::Kind::Sent, at); }

void Channel::TellOperatorBegan(std::chrono::system_clock::time_point at) {
  TellEvent(schedule::Event::Kind::ActivityBegan, at);
}

void Channel::TellOperatorEnded(std::chrono::system_clock::time_point at) {
  TellEvent(schedule::Event::Kind::ActivityEnded, at);
}

void Channel::TellEvent(schedule::Event::Kind kind, std::chrono::system_clock::time_point at) {
  {
    const std::lock_guard lock(mutex_);
    Add(kind, at);
  }
  changed_.notify_all();
}

void Channel::Add(schedule::Event::Kind kind, std::chrono::system_clock::time_point at) {
  timeline_.Add({kind, at});
  ++changes_;
}

// Needs mutex_ held; Describe uses it because the mutex is not recursive and Busy() would lock it
// again.
bool Channel::BusyLocked() const { return heard_ && IsBusy(input_, othersPtt_); }

bool Channel::Busy() const {
  const std::lock_guard lock(mutex_);
  return BusyLocked();
}

std::string Channel::Describe() const {
  const std::lock_guard lock(mutex_);
  if (!BusyLocked()) return "channel clear";
  // The input's state is named first, so it hides a PTT that is busy or lost at the same time.
  if (input_ == ChannelState::Lost) return "channel busy: the busy input cannot be read";
  if (input_ == ChannelState::Busy) return "channel busy";
  if (othersPtt_ == ChannelState::Busy) return "channel busy: the rig is keyed by another program";
  return "channel busy: the rig's PTT cannot be read";
}

schedule::Timeline Channel::Timeline() const {
  const std::lock_guard lock(mutex_);
  return timeline_;
}

std::uint64_t Channel::Changes() const {
  const std::lock_guard lock(mutex_);
  return changes_;
}

bool Channel::WaitForChange(std::uint64_t seen, std::chrono::system_clock::time_point until,
                            std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // The count moves with events, not calls: a reading that adds none wakes the waiter, which
  // sleeps on. Reaching `until` returns true as well.
  changed_.wait_until(lock, stop, until, [&] { return changes_ != seen; });
  return !stop.stop_requested();
}

}  // namespace transmit
