#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace audio {

// The part of a RIFF/WAVE image that playback needs: the sample format from the fmt chunk and the sample bytes
// of the data chunk (a view into the image, whole frames only).
struct WaveSound {
  std::uint16_t channel_count = 0;
  std::uint32_t frames_per_second = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t block_align = 0;  // bytes per frame
  std::span<const std::uint8_t> samples;

  std::size_t FrameCount() const { return samples.size() / block_align; }
};

// How long `frame_count` frames last at `frames_per_second`, cut to a whole `Duration` (toward zero).
template <typename Duration>
Duration DurationOf(std::int64_t frame_count, std::uint32_t frames_per_second) {
  static_assert(Duration::period::num == 1, "a fraction of a second");
  return Duration(frame_count * Duration::period::den / frames_per_second);
}

// Reads the header of a 16-bit PCM RIFF/WAVE image without reading past its end. Throws PlaybackError for
// anything else: not RIFF/WAVE, cut short, a damaged or missing fmt or data chunk, another sample format.
WaveSound ReadWaveImage(std::span<const std::uint8_t> waveImage);

// The start of a RIFF/WAVE image that comes a piece at a time: its header, read as ReadWaveImage reads it from a
// first piece that holds it whole, the data chunk running on past the piece's end.
struct WaveStart {
  WaveSound sound;                         // samples: those the first piece holds
  std::uint64_t sample_byte_count = 0;     // the data chunk's, in every piece
};
WaveStart ReadWaveStart(std::span<const std::uint8_t> firstPiece);

}  // namespace audio
