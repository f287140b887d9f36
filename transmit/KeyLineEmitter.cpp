#include "transmit/KeyLineEmitter.h"

#include <algorithm>
#include <utility>

#include "transmit/RigProgramEmission.h"

namespace transmit {
namespace {

// How long ahead of its first key-down the rig program is given the marks.
constexpr std::chrono::milliseconds kMarksAhead{100};

class KeyLineEmission final : public RigProgramEmission {
 public:
  KeyLineEmission(const std::function<RigLink*()>& link, std::vector<synthesis::KeyMark> marks)
      : RigProgramEmission(link, "the key line", kMarksAhead), marks_(std::move(marks)) {}

 protected:
  std::optional<std::int64_t> FirstKeyDownFrame() const override {
    if (marks_.empty()) return std::nullopt;
    return marks_.front().frame;
  }

  // All the marks in one request.
  std::optional<unsigned long> SendNext(RigLink& link) override {
    if (sent_) return std::nullopt;
    sent_ = true;
    return link.SendMarks({InstantOf(marks_.front().frame), marks_});
  }

 private:
  std::vector<synthesis::KeyMark> marks_;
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

std::unique_ptr<Emission> KeyLineEmitter::Start(const Station&, const synthesis::Sound& sound) {
  return std::make_unique<KeyLineEmission>(link_, sound.timeline.marks);
}

std::chrono::milliseconds BesideEmitter::StartUp(std::chrono::milliseconds silence_first) const {
  return std::max(first_.StartUp(silence_first), second_.StartUp(silence_first));
}

std::unique_ptr<Emission> BesideEmitter::Start(const Station& station, const synthesis::Sound& sound) {
  return std::make_unique<BesideEmission>(first_.Start(station, sound), second_.Start(station, sound));
}

}  // namespace transmit
