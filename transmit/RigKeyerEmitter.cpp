#include "transmit/RigKeyerEmitter.h"

#include <algorithm>
#include <utility>

#include "audio/WaveFormat.h"
#include "synthesis/ToneSynthesizer.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// How long ahead of its first key-down the rig program is given the text: it sets the keyer's speed first.
constexpr std::chrono::milliseconds kTextAhead{100};

// One text of the sound, as the rig's keyer is given it.
struct KeyerText {
  std::int64_t first_key_down_frame;
  int wpm;
  std::string text;
};

// The texts of a timeline as the rig's keyer is given them; throws TransmitError for a tone outside them (a carrier)
// or a character CAT Morse is not given.
std::vector<KeyerText> KeyerTextsOf(const synthesis::Timeline& timeline) {
  std::vector<KeyerText> texts;
  std::size_t marksInTexts = 0;
  for (const synthesis::Timeline::Text& text : timeline.texts) {
    const auto tones =
        static_cast<std::size_t>(std::ranges::count_if(text.elements, [](char e) { return e == '1' || e == '3'; }));
    if (tones == 0) continue;  // word gaps alone
    if (marksInTexts + 2 * tones > timeline.marks.size()) break;
    texts.push_back({timeline.marks[marksInTexts].frame, KeyerSpeed_wpm(text.unit_ms), CatMorseText(text.elements)});
    marksInTexts += 2 * tones;
  }
  // A carrier's key-down and key-up lie in no text.
  if (marksInTexts != timeline.marks.size())
    throw TransmitError("The rig's keyer sends text alone, not a carrier: key by DTR, RTS or the tone");
  return texts;
}

class RigKeyerEmission final : public Emission {
 public:
  RigKeyerEmission(const std::function<RigLink*()>& link, std::vector<KeyerText> texts)
      : findLink_(link), texts_(std::move(texts)) {}
  ~RigKeyerEmission() override { Stop(); }

  bool WaitPrepared(Deadline, std::stop_token stop) override {
    link_ = findLink_();
    if (!link_) throw TransmitError("The rig's keyer could not send: the rig program is not open");
    return !stop.stop_requested();
  }

  void Go(std::optional<audio::Aim> aim) override {
    const SystemClock::time_point at = aim ? aim->at : SystemClock::now() + kTextAhead;
    planned_ = at;
    if (texts_.empty()) {  // a sound of silence alone keys nothing
      ended_ = audio::Played{.aimed_frame_out = at, .ended = at};
      return;
    }
    aimedFrame_ = aim ? static_cast<std::int64_t>(aim->frame) : texts_.front().first_key_down_frame;
    aimedAt_ = SteadyClock::now() + std::chrono::ceil<std::chrono::nanoseconds>(at - SystemClock::now());
    SendNext();
  }

  std::optional<audio::Played> WaitEnded(Deadline deadline, std::stop_token stop) override {
    if (ended_ || !number_) return ended_;  // ended, or stopped
    for (;;) {
      if (!link_->AwaitKeying(*number_, deadline, stop)) return std::nullopt;
      number_.reset();
      if (next_ == texts_.size()) break;
      SendNext();
    }
    ended_ = audio::Played{.aimed_frame_out = planned_, .ended = SystemClock::now()};
    return ended_;
  }

  void Stop() override {
    if (!number_) return;
    number_.reset();
    link_->StopKeying();
  }

  std::string Overdue() const override { return "The rig's keyer did not end its keying in time"; }

 private:
  // The next text, at the instant of its first key-down on the sound's timeline.
  void SendNext() {
    const KeyerText& text = texts_[next_++];
    const auto beginAt = aimedAt_ + audio::DurationOf<std::chrono::nanoseconds>(
                                        text.first_key_down_frame - aimedFrame_, synthesis::kFramesPerSecond);
    number_ = link_->SendMorse({beginAt, text.wpm, text.text});
  }

  const std::function<RigLink*()>& findLink_;
  std::vector<KeyerText> texts_;
  RigLink* link_ = nullptr;
  std::size_t next_ = 0;
  std::int64_t aimedFrame_ = 0;
  SteadyClock::time_point aimedAt_;
  std::optional<unsigned long> number_;  // the morse request under way
  std::optional<SystemClock::time_point> planned_;
  std::optional<audio::Played> ended_;
};

}  // namespace

std::chrono::milliseconds RigKeyerEmitter::StartUp(std::chrono::milliseconds) const { return kTextAhead; }

std::unique_ptr<Emission> RigKeyerEmitter::Start(const Station&, const synthesis::Sound& sound) {
  return std::make_unique<RigKeyerEmission>(link_, KeyerTextsOf(sound.timeline));
}

void CheckRigKeyable(const synthesis::Timeline& timeline) { KeyerTextsOf(timeline); }

}  // namespace transmit
