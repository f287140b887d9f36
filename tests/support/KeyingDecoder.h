#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

constexpr std::size_t kFramesPerSecond = 44100;

constexpr std::size_t FramesOf(std::size_t duration_ms) { return duration_ms * kFramesPerSecond / 1000; }

// Interleaved 16-bit little-endian samples, as a sound file or a raw recording holds them.
std::vector<std::int16_t> SamplesFromBytes(std::span<const std::uint8_t> bytes);

// One stretch of a recording that is all tone or all silence.
struct KeyingRun {
  bool tone = false;
  std::size_t first_frame = 0;
  std::size_t frame_count = 0;

  std::size_t EndFrame() const { return first_frame + frame_count; }
};

struct EnvelopeOptions {
  std::size_t channel_count = 2;
  std::size_t channel = 0;  // 0 is the left channel
  // A window is tone where the channel's peak in it exceeds this; shaped edges make the exact value unimportant.
  int threshold = 3000;
  // At least half a period of the lowest tone (500 Hz: 44 frames), so that every window of a tone holds a peak.
  std::size_t window_frames = 64;
};

// Cuts one channel of interleaved samples into alternating tone and silence runs, window by window.
std::vector<KeyingRun> FindKeyingRuns(std::span<const std::int16_t> samples, const EnvelopeOptions& options = {});

// A keyed text, and where its first tone begins and its last tone ends (frames from the recording's start).
struct Transmission {
  std::string text;
  std::size_t first_frame = 0;
  std::size_t end_frame = 0;
};

// Reads tone and silence runs as Morse code at unit_frames per unit. A tone under 2 units is a dot, longer a dash.
// A silence under 2 units separates elements, under 6 letters, longer words: the thresholds sit between 1, 3 and 7
// units, and between 1, 4 and 9 (a letter gap added to an element's own trailing unit). Silence at the ends is
// ignored; a silence of pause_frames or more ends one transmission and starts the next. Letters come out in
// capitals, a pattern with no letter as '*'.
std::vector<Transmission> DecodeTransmissions(std::span<const KeyingRun> runs, std::size_t unit_frames,
                                              std::size_t pause_frames = std::numeric_limits<std::size_t>::max());

// The text of a recording that holds a single transmission ("" for silence alone).
std::string DecodeMorse(std::span<const KeyingRun> runs, std::size_t unit_frames);

}  // namespace testsupport
