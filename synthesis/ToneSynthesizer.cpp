#include "synthesis/ToneSynthesizer.h"

#include <cmath>
#include <cstddef>
#include <deque>
#include <vector>

#include "synthesis/WaveImage.h"

namespace synthesis {

float LeftFreq = 0;
float RightFreq = 0;
float LeftVolume = 0;
float RightVolume = 0;

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559L;
constexpr int32_t kEdgeFrameCount = 1000;  // frames in the rise and in the fall of every segment
constexpr long double kEnvelopeRatePerFrame = 0.005L;
constexpr std::size_t kBytesPerFrame = 4;

// A cached segment costs its own size once; a message repeats only a handful of distinct segments, each at most
// 3 units of 110 ms (58 kB), so only segments far beyond that are rendered without keeping a copy.
constexpr std::size_t kLargestCachedSegmentBytes = std::size_t{1} << 20;
constexpr std::size_t kCachedSegmentCount = 4;

// sin() lies in -1..1, so a zero frequency (a phase of 0 throughout) or a zero volume makes every sample 0:
// such a channel needs no arithmetic.
bool ChannelIsSilent(float frequency, float volume) { return frequency == 0 || volume == 0; }

// The sample is round(sinl(phase) × amplitude) in extended precision, ties to even. The extended sine costs
// about ten times a double one, so the double sine answers wherever it cannot round otherwise. For phases under
// 4096 the phase narrowed to a double is off by at most 2^-42, the double sine by an ulp more, so with amplitudes
// up to 32768 the estimate lies within 1e-8 of the extended product. Only an estimate that close to a
// half-integer could round the other way: those few, and anything outside these bounds (no message comes near
// them), take the extended sine.
constexpr long double kLargestQuickPhase = 4096;
constexpr long double kLargestQuickAmplitude = 32768;
constexpr double kHalfIntegerMargin = 1.0 / 65536;

// A channel's phase at one frame with its double sine; both channels share it when they carry the same pitch.
struct Phase {
  long double extended = 0;
  bool quick = false;
  double quickSine = 0;
};

Phase PhaseAt(long double angularFrequency, int32_t frame) {
  Phase phase{angularFrequency * frame / kFramesPerSecond};
  phase.quick = std::abs(phase.extended) < kLargestQuickPhase;
  if (phase.quick) phase.quickSine = std::sin(static_cast<double>(phase.extended));
  return phase;
}

std::int64_t RoundedSample(const Phase& phase, long double amplitude) {
  if (phase.quick && std::abs(amplitude) <= kLargestQuickAmplitude) {
    // A float envelope times a float volume has at most 48 significant bits: the double holds it exactly.
    const double estimate = phase.quickSine * static_cast<double>(amplitude);
    if (std::abs(estimate - std::floor(estimate) - 0.5) > kHalfIntegerMargin) return std::llrint(estimate);
  }
  return std::llrint(std::sin(phase.extended) * amplitude);
}

void PutSample(std::uint8_t* frame, const Phase& phase, long double amplitude) {
  const auto sample = static_cast<std::uint16_t>(RoundedSample(phase, amplitude));
  frame[0] = static_cast<std::uint8_t>(sample & 0xff);
  frame[1] = static_cast<std::uint8_t>(sample >> 8);
}

struct SegmentKey {
  int32_t frameCount;
  float leftFrequency;
  float rightFrequency;
  float leftVolume;
  float rightVolume;

  bool operator==(const SegmentKey&) const = default;
};

// Every product, the division by 44100, the sine and the exponential in extended precision; only the envelope
// factor is narrowed to a float. The phase restarts at 0 in every segment.
//
// A segment shorter than 2 × 1000 frames cannot come from a message (one unit of 55 ms is 2425 frames). Such a
// segment still gets exactly frameCount frames, never more, so that DataSize stays true: its first frames take
// the rise as far as it reaches, and the remaining ones the fall.
std::vector<std::uint8_t> RenderSegment(const SegmentKey& key) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(key.frameCount) * kBytesPerFrame);
  const int32_t frameCount = key.frameCount;
  const bool leftSounds = !ChannelIsSilent(key.leftFrequency, key.leftVolume);
  const bool rightSounds = !ChannelIsSilent(key.rightFrequency, key.rightVolume);
  const long double leftAngularFrequency = kTwoPi * static_cast<long double>(key.leftFrequency);
  const long double rightAngularFrequency = kTwoPi * static_cast<long double>(key.rightFrequency);
  const bool samePitch = key.leftFrequency == key.rightFrequency;

  for (int32_t j = 0; j < frameCount; ++j) {
    long double leftAmplitude = key.leftVolume;
    long double rightAmplitude = key.rightVolume;
    if (j < kEdgeFrameCount || j >= frameCount - kEdgeFrameCount) {
      const long double exponent = j < kEdgeFrameCount
                                       ? -kEnvelopeRatePerFrame * static_cast<long double>(kEdgeFrameCount - j)
                                       : kEnvelopeRatePerFrame * static_cast<long double>((frameCount - 1001) - j);
      const auto envelope = static_cast<float>(std::exp(exponent));
      leftAmplitude = static_cast<long double>(envelope) * key.leftVolume;
      rightAmplitude = static_cast<long double>(envelope) * key.rightVolume;
    }
    std::uint8_t* frame = bytes.data() + static_cast<std::size_t>(j) * kBytesPerFrame;
    Phase leftPhase;
    if (leftSounds) {
      leftPhase = PhaseAt(leftAngularFrequency, j);
      PutSample(frame, leftPhase, leftAmplitude);
    }
    if (rightSounds)
      PutSample(frame + 2, samePitch && leftSounds ? leftPhase : PhaseAt(rightAngularFrequency, j), rightAmplitude);
  }
  return bytes;
}

// The last few distinct segments rendered: a message is made of dots and dashes of one length each, so after the
// first of each every later one is a copy.
std::deque<std::pair<SegmentKey, std::vector<std::uint8_t>>> renderedSegments;

}  // namespace

int32_t SegmentFrameCount(int32_t duration_ms) {
  // A 32-bit product that wraps like the arithmetic it was defined by, then the remainder dropped.
  const auto product = static_cast<int32_t>(static_cast<std::uint32_t>(duration_ms) * std::uint32_t{44100});
  return product / 1000;
}

void MakeWaveBit(int32_t duration_ms, float leftFrequency, float rightFrequency) {
  const SegmentKey key{SegmentFrameCount(duration_ms), leftFrequency, rightFrequency, LeftVolume, RightVolume};
  if (key.frameCount <= 0) return;

  if (ChannelIsSilent(leftFrequency, LeftVolume) && ChannelIsSilent(rightFrequency, RightVolume)) {
    WaveImage->WriteZeros(static_cast<std::size_t>(key.frameCount) * kBytesPerFrame);
    return;
  }
  for (const auto& [cachedKey, bytes] : renderedSegments) {
    if (cachedKey == key) {
      WaveImage->WriteBytes(bytes);
      return;
    }
  }
  std::vector<std::uint8_t> bytes = RenderSegment(key);
  WaveImage->WriteBytes(bytes);
  if (bytes.size() > kLargestCachedSegmentBytes) return;
  if (renderedSegments.size() == kCachedSegmentCount) renderedSegments.pop_front();
  renderedSegments.emplace_back(key, std::move(bytes));
}

void Dot(int32_t unit_ms) {
  MakeWaveBit(unit_ms, LeftFreq, RightFreq);
  MakeWaveBit(unit_ms, 0, 0);
}

void Dash(int32_t unit_ms) {
  MakeWaveBit(3 * unit_ms, LeftFreq, RightFreq);
  MakeWaveBit(unit_ms, 0, 0);
}

void LetterGap(int32_t unit_ms) { MakeWaveBit(3 * unit_ms, 0, 0); }

void WordGap(int32_t unit_ms) { MakeWaveBit(5 * unit_ms, 0, 0); }

}  // namespace synthesis
