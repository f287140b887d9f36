#include "transmit/KeyLineEmitter.h"

#include <algorithm>
#include <utility>

#include "audio/WaveFormat.h"
#include "synthesis/ToneSynthesizer.h"
#include "transmit/RigProgramEmission.h"

namespace transmit {
namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// How long ahead of its first key-down the rig program is given the marks of a sound aimed at an instant. A sound
// sent as soon as it can be (a logger's text, after PTT's lead) is given no time ahead: the rig program keys marks
// that come after their first instant at once, whole, so that the lead is PTT's alone.
constexpr std::chrono::milliseconds kMarksAhead{100};

class KeyLineEmission final : public RigProgramEmission {
 public:
  KeyLineEmission(const std::function<RigLink*()>& link, const synthesis::Timeline& timeline,
                  std::optional<SteadyClock::time_point>& last_key_up)
      : RigProgramEmission(link, "the key line"),
        marks_(timeline.marks),
        leading_(audio::DurationOf<std::chrono::nanoseconds>(timeline.first_tone_frame.value_or(0),
                                                             synthesis::kFramesPerSecond)),
        lastKeyUp_(last_key_up) {}
  ~KeyLineEmission() override { Stop(); }

  void Stop() override {
    if (KeyingUnderWay()) lastKeyUp_ = SteadyClock::now();
    RigProgramEmission::Stop();
  }

 protected:
  // At once, but no sooner than its own leading silence (a letter gap) after the last key-up of the sound before it:
  // back-to-back sounds keep the gap between them that one keeps between its letters.
  SystemClock::time_point Unaimed() const override {
    const SystemClock::time_point now = SystemClock::now();
    if (!lastKeyUp_) return now;
    return std::max(now, now + std::chrono::ceil<std::chrono::nanoseconds>(*lastKeyUp_ + leading_ - SteadyClock::now()));
  }

  std::optional<std::int64_t> FirstKeyDownFrame() const override {
    if (marks_.empty()) return std::nullopt;
    return marks_.front().frame;
  }

  // All the marks in one request.
  std::optional<unsigned long> SendNext(RigLink& link) override {
    if (sent_) return std::nullopt;
    sent_ = true;
    lastKeyUp_ = InstantOf(marks_.back().frame);
    return link.SendMarks({InstantOf(marks_.front().frame), marks_});
  }

 private:
  std::vector<synthesis::KeyMark> marks_;
  std::chrono::nanoseconds leading_;  // the silence before the first tone's segment
  std::optional<SteadyClock::time_point>& lastKeyUp_;  // the emitter's, across its emissions
  bool sent_ = false;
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

std::chrono::milliseconds KeyLineEmitter::ReadyTime() const { return kRigProgramReady; }

std::unique_ptr<Emission> KeyLineEmitter::Start(const Station&, const synthesis::Sound& sound) {
  return std::make_unique<KeyLineEmission>(link_, sound.timeline, lastKeyUp_);
}

std::chrono::milliseconds BesideEmitter::StartUp(std::chrono::milliseconds silence_first) const {
  return std::max(first_.StartUp(silence_first), second_.StartUp(silence_first));
}

std::chrono::milliseconds BesideEmitter::ReadyTime() const { return std::max(first_.ReadyTime(), second_.ReadyTime()); }

std::unique_ptr<Emission> BesideEmitter::Start(const Station& station, const synthesis::Sound& sound) {
  return std::make_unique<BesideEmission>(first_.Start(station, sound), second_.Start(station, sound));
}

}  // namespace transmit
