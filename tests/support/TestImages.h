#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/WaveBuilder.h"

namespace testsupport {

// The sound of a fresh installation unless told otherwise.
struct ToneSettings {
  int unit_ms = 80;
  float tone_hz = 850;
  float left_volume = 30000;
  float right_volume = 0;
  synthesis::KeyingShape keying = synthesis::KeyingShape::Classic;
  synthesis::CharacterSet characters = synthesis::CharacterSet::LettersAndDigits;
};

// The WAVE image the beacon builds for `text`, made by the synthesis library as the build step makes it.
std::vector<std::uint8_t> BuildWaveImage(const std::string& text, const ToneSettings& settings = {});

}  // namespace testsupport
