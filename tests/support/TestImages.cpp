/*
 * Hands the settings to the synthesis library by position, so their order here matters, and copies
 * the built image's bytes out before the image goes away.
 */
#include "tests/support/TestImages.h"


namespace testsupport {

std::vector<std::uint8_t> BuildWaveImage(const std::string& text, const ToneSettings& settings) {
  const auto image = synthesis::BuildSound({settings.unit_ms, settings.tone_hz, settings.left_volume,
                                            settings.right_volume, settings.keying, settings.characters},
                                           text);
  const auto bytes = image->Bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace testsupport
