#include "transmit/RigKeyerEmitter.h"

#include <algorithm>
#include <utility>

#include "transmit/RigProgramEmission.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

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

class RigKeyerEmission final : public RigProgramEmission {
 public:
  RigKeyerEmission(const std::function<RigLink*()>& link, std::vector<KeyerText> texts)
      : RigProgramEmission(link, "the rig's keyer"), texts_(std::move(texts)) {}

 protected:
  std::chrono::system_clock::time_point Unaimed() const override {
    return std::chrono::system_clock::now() + kTextAhead;
  }
  std::optional<std::int64_t> FirstKeyDownFrame() const override {
    if (texts_.empty()) return std::nullopt;
    return texts_.front().first_key_down_frame;
  }

  // The next text, at the instant of its first key-down on the sound's timeline.
  std::optional<unsigned long> SendNext(RigLink& link) override {
    if (next_ == texts_.size()) return std::nullopt;
    const KeyerText& text = texts_[next_++];
    return link.SendMorse({InstantOf(text.first_key_down_frame), text.wpm, text.text});
  }

 private:
  std::vector<KeyerText> texts_;
  std::size_t next_ = 0;
};

}  // namespace

std::chrono::milliseconds RigKeyerEmitter::StartUp(std::chrono::milliseconds) const { return kTextAhead; }

std::chrono::milliseconds RigKeyerEmitter::ReadyTime() const { return kRigProgramReady; }

std::unique_ptr<Emission> RigKeyerEmitter::Start(const Station&, const synthesis::Sound& sound) {
  return std::make_unique<RigKeyerEmission>(link_, KeyerTextsOf(sound.timeline));
}

void CheckRigKeyable(const synthesis::Timeline& timeline) { KeyerTextsOf(timeline); }

}  // namespace transmit
