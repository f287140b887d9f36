#include "transmit/KeyLineEmitter.h"

#include <algorithm>
#include <utility>

#include "audio/WaveFormat.h"
#include "synthesis/ToneSynthesizer.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// How long ahead of its first key-down the rig program is given the marks of a sound aimed at an instant. A sound
// sent as soon as it can be (a logger's text, after PTT's lead) is given no time ahead: the rig program keys marks
// that come after their first instant at once, whole, so that the lead is PTT's alone.
constexpr std::chrono::milliseconds kMarksAhead{100};

class KeyLineEmission final : public Emission {
 public:
  KeyLineEmission(const std::function<RigLink*()>& link, const synthesis::Timeline& timeline,
                  std::optional<SteadyClock::time_point>& last_key_up)
      : findLink_(link),
        marks_(timeline.marks),
        leading_(audio::DurationOf<std::chrono::nanoseconds>(timeline.first_tone_frame.value_or(0),
                                                             synthesis::kFramesPerSecond)),
        lastKeyUp_(last_key_up) {}
  ~KeyLineEmission() override { Stop(); }

  bool WaitPrepared(Deadline, std::stop_token stop) override {
    link_ = findLink_();
    if (!link_) throw TransmitError("The key line could not be keyed: the rig program is not open");
    return !stop.stop_requested();
  }

  void Go(std::optional<audio::Aim> aim) override {
    SystemClock::time_point at = aim ? aim->at : SystemClock::now();
    if (marks_.empty()) {  // a sound of silence alone keys nothing
      planned_ = at;
      ended_ = audio::Played{.aimed_frame_out = at, .ended = at};
      return;
    }
    if (!aim && lastKeyUp_) {
      // Sent as soon as it can be, but no sooner than its own leading silence (a letter gap) after the last key-up
      // of the sound before it: back-to-back sounds keep the gap between them that one keeps between its letters.
      const auto gapEnd = *lastKeyUp_ + leading_;
      at = std::max(at, SystemClock::now() + std::chrono::ceil<std::chrono::nanoseconds>(gapEnd - SteadyClock::now()));
    }
    planned_ = at;
    const std::int64_t aimedFrame = aim ? static_cast<std::int64_t>(aim->frame) : marks_.front().frame;
    const auto firstKeyDownAt =
        SteadyClock::now() + std::chrono::ceil<std::chrono::nanoseconds>(at - SystemClock::now()) +
        audio::DurationOf<std::chrono::nanoseconds>(marks_.front().frame - aimedFrame, synthesis::kFramesPerSecond);
    lastKeyUp_ = firstKeyDownAt + audio::DurationOf<std::chrono::nanoseconds>(
                                      marks_.back().frame - marks_.front().frame, synthesis::kFramesPerSecond);
    number_ = link_->SendMarks({firstKeyDownAt, marks_});
  }

  std::optional<audio::Played> WaitEnded(Deadline deadline, std::stop_token stop) override {
    if (ended_ || !number_) return ended_;  // ended, or stopped
    if (!link_->AwaitKeying(*number_, deadline, stop)) return std::nullopt;
    number_.reset();
    ended_ = audio::Played{.aimed_frame_out = planned_, .ended = SystemClock::now()};
    return ended_;
  }

  void Stop() override {
    if (!number_) return;
    number_.reset();
    link_->StopKeying();
    lastKeyUp_ = SteadyClock::now();
  }

  std::string Overdue() const override { return "The rig program did not end the key line's keying in time"; }

 private:
  const std::function<RigLink*()>& findLink_;
  std::vector<synthesis::KeyMark> marks_;
  std::chrono::nanoseconds leading_;  // the silence before the first tone's segment
  RigLink* link_ = nullptr;
  std::optional<unsigned long> number_;  // the send under way
  std::optional<SystemClock::time_point> planned_;
  std::optional<audio::Played> ended_;
  std::optional<SteadyClock::time_point>& lastKeyUp_;  // the emitter's, across its emissions
};

class BesideEmission final : public Emission {
 public:
  BesideEmission(std::unique_ptr<Emission> first, std::unique_ptr<Emission> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  bool WaitPrepared(Deadline deadline, std::stop_token stop) override {
    return first_->WaitPrepared(deadline, stop) && second_->WaitPrepared(deadline, stop);
  }
  void Go(std::optional<audio::Aim> aim) override {
    first_->Go(aim);
    second_->Go(aim);
  }
  // The first's report, ended when the later of the two has.
  std::optional<audio::Played> WaitEnded(Deadline deadline, std::stop_token stop) override {
    const std::optional<audio::Played> first = first_->WaitEnded(deadline, stop);
    if (!first) return std::nullopt;
    const std::optional<audio::Played> second = second_->WaitEnded(deadline, stop);
    if (!second) return std::nullopt;
    return audio::Played{.stopped = first->stopped || second->stopped,
                         .aimed_frame_out = first->aimed_frame_out,
                         .ended = std::max(first->ended, second->ended)};
  }
  void Stop() override {
    first_->Stop();
    second_->Stop();
  }
  std::string Overdue() const override { return first_->Overdue() + ", or " + second_->Overdue(); }

 private:
  std::unique_ptr<Emission> first_;
  std::unique_ptr<Emission> second_;
};

}  // namespace

std::chrono::milliseconds KeyLineEmitter::StartUp(std::chrono::milliseconds) const { return kMarksAhead; }

std::unique_ptr<Emission> KeyLineEmitter::Start(const Station&, const synthesis::Sound& sound) {
  return std::make_unique<KeyLineEmission>(link_, sound.timeline, lastKeyUp_);
}

std::chrono::milliseconds BesideEmitter::StartUp(std::chrono::milliseconds silence_first) const {
  return std::max(first_.StartUp(silence_first), second_.StartUp(silence_first));
}

std::unique_ptr<Emission> BesideEmitter::Start(const Station& station, const synthesis::Sound& sound) {
  return std::make_unique<BesideEmission>(first_.Start(station, sound), second_.Start(station, sound));
}

}  // namespace transmit
