#include "tests/support/TestImages.h"

#include <utility>

#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace testsupport {
namespace {

class FixedText : public synthesis::MessageSource {
 public:
  explicit FixedText(std::string text) : text_(std::move(text)) {}
  std::string CurrentText() const override { return text_; }

 private:
  std::string text_;
};

class NoProgress : public synthesis::ProgressSink {
 public:
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

class NoEvents : public synthesis::EventPump {
 public:
  void RunPendingEvents() override {}
};

}  // namespace

std::vector<std::uint8_t> BuildWaveImage(const std::string& text, const ToneSettings& settings) {
  synthesis::LeftFreq = settings.tone_hz;
  synthesis::RightFreq = settings.tone_hz;
  synthesis::LeftVolume = settings.left_volume;
  synthesis::RightVolume = settings.right_volume;
  NoProgress progress;
  NoEvents events;
  synthesis::CreateSineWave(settings.unit_ms, FixedText(text), progress, events);
  const auto bytes = synthesis::WaveImage->Bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace testsupport
