/*
 * Keys one emission through the rig program, one request at a time. WaitPrepared fetches the link,
 * Go ties a frame to a clock instant and sends the first request, and WaitEnded awaits each before
 * sending the next. WaitPrepared must succeed before Go, which uses the link unchecked.
 */
#include "transmit/RigProgramEmission.h"

#include "audio/WaveFormat.h"
#include "synthesis/ToneSynthesizer.h"
#include "transmit/TransmitError.h"

namespace transmit {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

bool RigProgramEmission::WaitPrepared(Deadline, std::stop_token stop) {
  link_ = findLink_();
  if (!link_) throw TransmitError("Could not key the transmitter by " + keyed_ + ": the rig program is not open");
  return !stop.stop_requested();
}

void RigProgramEmission::Go(std::optional<audio::Aim> aim) {
  const SystemClock::time_point at = aim ? aim->at : SystemClock::now() + ahead_;
  planned_ = at;
  const std::optional<std::int64_t> firstKeyDown = FirstKeyDownFrame();
  if (!firstKeyDown) {
    // Silence sends no request, so WaitEnded returns this result at once.
    ended_ = audio::Played{.aimed_frame_out = at, .ended = at};
    return;
  }
  aimedFrame_ = aim ? static_cast<std::int64_t>(aim->frame) : *firstKeyDown;
  // Carried over as the time left, so that a later change of the system clock does not shift the
  // keying.
  aimedAt_ = SteadyClock::now() + std::chrono::ceil<std::chrono::nanoseconds>(at - SystemClock::now());
  number_ = SendNext(*link_);
}

std::optional<audio::Played> RigProgramEmission::WaitEnded(Deadline deadline, std::stop_token stop) {
  if (ended_ || !number_) return ended_;  // ended, or stopped
  while (number_) {
    // number_ is kept here, so a later call awaits the same request and Stop can still end it.
    if (!link_->AwaitKeying(*number_, deadline, stop)) return std::nullopt;
    number_ = SendNext(*link_);
  }
  ended_ = audio::Played{.aimed_frame_out = planned_, .ended = SystemClock::now()};
  return ended_;
}

void RigProgramEmission::Stop() {
  if (!number_) return;
  // Cleared, so that a repeated Stop, such as the destructor's, does nothing.
  number_.reset();
  link_->StopKeying();
}

std::string RigProgramEmission::Overdue() const {
  return "The rig program did not end the keying by " + keyed_ + " in time";
}

SteadyClock::time_point RigProgramEmission::InstantOf(std::int64_t frame) const {
  return aimedAt_ + audio::DurationOf<std::chrono::nanoseconds>(frame - aimedFrame_, synthesis::kFramesPerSecond);
}

}  // namespace transmit
