#pragma once

// A tone's envelope read back from its samples, whatever its phase, for tests that measure keying edges.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace envelope {

// The envelope at every frame of one channel, as a share of `volume`: for s(j) = A sin(wj + p),
// s(j)² − s(j−1) s(j+1) = A² sin²w. An envelope that changes from frame to frame adds its change squared times
// at most 1/sin²w (35 at 1200 Hz), which leaves the half-amplitude instants well within a frame.
inline std::vector<double> Envelope(const std::vector<double>& channel, double tone_hz, double volume) {
  const double sinW = std::sin(2 * std::numbers::pi * tone_hz / 44100);
  std::vector<double> envelope(channel.size(), 0);
  for (std::size_t j = 1; j + 1 < channel.size(); ++j) {
    const double square = (channel[j] * channel[j] - channel[j - 1] * channel[j + 1]) / (sinW * sinW);
    envelope[j] = std::sqrt(std::max(square, 0.0)) / volume;
  }
  return envelope;
}

// The instants, in frames with a fraction, at which the envelope crosses one half, rising then falling in turn.
inline std::vector<double> HalfAmplitudeInstants(const std::vector<double>& envelope) {
  std::vector<double> instants;
  for (std::size_t j = 1; j < envelope.size(); ++j) {
    const bool rising = instants.size() % 2 == 0;
    const double before = envelope[j - 1], after = envelope[j];
    if (rising ? (before < 0.5 && after >= 0.5) : (before >= 0.5 && after < 0.5))
      instants.push_back(static_cast<double>(j - 1) + (0.5 - before) / (after - before));
  }
  return instants;
}

}  // namespace envelope
