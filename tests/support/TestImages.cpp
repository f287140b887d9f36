#include "tests/support/TestImages.h"

#include "synthesis/FixedMessage.h"
#include "synthesis/WaveImage.h"

namespace testsupport {

std::vector<std::uint8_t> BuildWaveImage(const std::string& text, const ToneSettings& settings) {
  synthesis::NoProgress progress;
  synthesis::NoEvents events;
  synthesis::BuildWaveImage({settings.unit_ms, settings.tone_hz, settings.left_volume, settings.right_volume,
                             settings.keying, settings.characters},
                            synthesis::FixedMessage(text), progress, events);
  const auto bytes = synthesis::WaveImage->Bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace testsupport
