#pragma once

// The sound written out plainly, frame by frame, in extended precision with no copies and no shortcuts: silence
// goes through the same arithmetic as tone. The synthesizer must reproduce it sample for sample.

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct Voice {
  float frequency_hz;
  float leftVolume;
  float rightVolume;
};

// Interleaved left, right samples of one segment.
inline std::vector<std::int16_t> Segment(int32_t duration_ms, float leftFrequency, float rightFrequency,
                                         float leftVolume, float rightVolume) {
  const long double twoPi = 6.283185307179586476925286766559L;
  const int32_t frameCount = duration_ms * 44100 / 1000;
  const auto sample = [&](float frequency, int32_t j, long double amplitude) {
    const long double theta = (twoPi * frequency) * j / 44100;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(llrintl(sinl(theta) * amplitude)));
  };
  std::vector<std::int16_t> samples;
  for (int32_t j = 0; j < frameCount; ++j) {
    long double leftAmplitude = leftVolume;
    long double rightAmplitude = rightVolume;
    // Frames short of 2000 frames take the rise as far as it reaches and the fall after it.
    if (j < 1000 || j >= frameCount - 1000) {
      const float envelope = j < 1000 ? static_cast<float>(expl(-0.005L * (1000 - j)))
                                      : static_cast<float>(expl(0.005L * ((frameCount - 1001) - j)));
      leftAmplitude = static_cast<long double>(envelope) * leftVolume;
      rightAmplitude = static_cast<long double>(envelope) * rightVolume;
    }
    samples.push_back(sample(leftFrequency, j, leftAmplitude));
    samples.push_back(sample(rightFrequency, j, rightAmplitude));
  }
  return samples;
}

// Interleaved samples of a whole message: the leading letter gap, then every element as its segments.
inline std::vector<std::int16_t> Message(std::string_view elements, int32_t unit_ms, const Voice& voice) {
  std::vector<std::int16_t> samples;
  const auto append = [&](int32_t duration_ms, float frequency) {
    const auto segment = Segment(duration_ms, frequency, frequency, voice.leftVolume, voice.rightVolume);
    samples.insert(samples.end(), segment.begin(), segment.end());
  };
  append(3 * unit_ms, 0);
  for (const char symbol : elements) {
    if (symbol == '1') append(unit_ms, voice.frequency_hz), append(unit_ms, 0);
    if (symbol == '3') append(3 * unit_ms, voice.frequency_hz), append(unit_ms, 0);
    if (symbol == '0') append(3 * unit_ms, 0);
    if (symbol == '4') append(5 * unit_ms, 0);
  }
  return samples;
}

inline std::vector<std::int16_t> Samples(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  return samples;
}

// Empty when equal; otherwise where and how they first differ, rather than a dump of a million samples.
inline std::string FirstDifference(std::span<const std::int16_t> actual, std::span<const std::int16_t> expected) {
  if (actual.size() != expected.size())
    return std::to_string(actual.size()) + " samples instead of " + std::to_string(expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i])
      return "frame " + std::to_string(i / 2) + (i % 2 ? " right: " : " left: ") + std::to_string(actual[i]) +
             " instead of " + std::to_string(expected[i]);
  }
  return {};
}

}  // namespace reference
