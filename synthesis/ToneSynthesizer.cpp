#include "synthesis/ToneSynthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>
#include <numbers>
#include <span>
#include <vector>

#include "synthesis/WaveImage.h"

namespace synthesis {

float LeftFreq = 0;
float RightFreq = 0;
float LeftVolume = 0;
float RightVolume = 0;
KeyingShape Keying = KeyingShape::Classic;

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

// The envelope factors by frames from the segment's outer edge, 1 to 1000. The rise at frame j is
// exp(-0.005 × (1000 - j)); the fall at frame j is exp(0.005 × ((n - 1001) - j)), the same product with its sign
// turned, which rounding keeps exact: one table, read backwards, serves both.
const std::array<float, kEdgeFrameCount + 1>& EdgeEnvelopes() {
  static const auto envelopes = [] {
    std::array<float, kEdgeFrameCount + 1> factors{};
    for (int32_t framesFromEdge = 1; framesFromEdge <= kEdgeFrameCount; ++framesFromEdge)
      factors[framesFromEdge] =
          static_cast<float>(std::exp(-kEnvelopeRatePerFrame * static_cast<long double>(framesFromEdge)));
    return factors;
  }();
  return envelopes;
}

// A segment shorter than 2 × 1000 frames cannot come from a message (one unit of 55 ms is 2425 frames). Such a
// segment still gets exactly frameCount frames, never more, so that DataSize stays true: its first frames take
// the rise as far as it reaches, and the remaining ones the fall.
float EnvelopeAt(int32_t frame, int32_t frameCount) {
  if (frame < kEdgeFrameCount) return EdgeEnvelopes()[kEdgeFrameCount - frame];
  if (frame >= frameCount - kEdgeFrameCount) return EdgeEnvelopes()[frame - (frameCount - 1001)];
  return 1;  // the hold has no envelope: 1 × the volume is the volume exactly
}

// A sample is round(sinl(phase) × (envelope × volume)) in extended precision, ties to even. The extended sine
// costs about ten times a double one, so a double estimate answers wherever it cannot round otherwise. With
// phases under 4096 and amplitudes up to 32768 the estimate lies within 1e-7 of the extended product (three
// roundings of the phase to 53 bits, an ulp of the double sine; a float envelope times a float volume has at
// most 48 significant bits, so the amplitude is exact in a double). Only an estimate that close to a
// half-integer could round the other way: those few, and anything outside these bounds (no message comes near
// them), take the extended arithmetic.
constexpr double kLargestQuickPhase = 4096;
constexpr double kLargestQuickAmplitude = 32768;
constexpr double kHalfIntegerMargin = 1.0 / 65536;

struct Channel {
  Channel(float frequency, float channelVolume, int32_t frameCount)
      : sounds(!ChannelIsSilent(frequency, channelVolume)),
        angularFrequency(kTwoPi * static_cast<long double>(frequency)),
        quickPhaseStep(static_cast<double>(angularFrequency) / kFramesPerSecond),
        quickPhase(std::abs(quickPhaseStep) * frameCount < kLargestQuickPhase),
        volume(channelVolume) {}

  double QuickSine(int32_t frame) const { return quickPhase ? std::sin(quickPhaseStep * frame) : 0; }

  bool sounds;
  long double angularFrequency;
  double quickPhaseStep;
  bool quickPhase;
  float volume;
};

std::int64_t Sample(const Channel& channel, int32_t frame, double quickSine, float envelope) {
  const double amplitude = static_cast<double>(envelope) * channel.volume;
  if (channel.quickPhase && std::abs(amplitude) <= kLargestQuickAmplitude) {
    const double estimate = quickSine * amplitude;
    const std::int64_t nearest = std::llrint(estimate);
    if (std::abs(estimate - static_cast<double>(nearest)) < 0.5 - kHalfIntegerMargin) return nearest;
  }
  const long double phase = channel.angularFrequency * frame / kFramesPerSecond;
  return std::llrint(std::sin(phase) * static_cast<long double>(amplitude));
}

void PutSample(std::uint8_t* bytes, std::int64_t sample) {
  bytes[0] = static_cast<std::uint8_t>(sample & 0xff);  // only the low 16 bits are kept
  bytes[1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
}

// The standard edge at k frames from the segment's outer end, k = 0 to 220: 0.5 − 0.5 cos(π k / 220), exactly one
// half at k = 110 (the nominal instant, where the segment's extra half edge ends), 1 from k = 220 on. The rise
// and the fall are mirror images, and each half of an edge mirrors the other around its half-amplitude point
// (cos(π − x) = −cos x), so a tone measures its nominal length at half amplitude whatever the speed.
const std::array<double, kStandardEdgeFrameCount + 1>& StandardEdgeEnvelopes() {
  static const auto envelopes = [] {
    std::array<double, kStandardEdgeFrameCount + 1> factors{};
    for (int32_t k = 0; k <= kStandardEdgeFrameCount; ++k)
      factors[k] = 0.5 - 0.5 * std::cos(std::numbers::pi * k / kStandardEdgeFrameCount);
    return factors;
  }();
  return envelopes;
}

double StandardEnvelopeAt(int32_t frame, int32_t frameCount) {
  const int32_t framesFromEnd = std::min(frame, frameCount - frame);
  return framesFromEnd < kStandardEdgeFrameCount ? StandardEdgeEnvelopes()[framesFromEnd] : 1;
}

// The standard keying owes nothing to an older arithmetic: double precision throughout, round to nearest.
// Envelope and sine both lie in 0..1 and -1..1, so no sample exceeds its channel's volume.
void RenderStandardFrames(const SegmentCache::Key& key, int32_t first_frame, std::span<std::uint8_t> bytes) {
  const double leftStep = 2 * std::numbers::pi * key.left_hz / kFramesPerSecond;
  const double rightStep = 2 * std::numbers::pi * key.right_hz / kFramesPerSecond;
  const auto end = static_cast<int32_t>(first_frame + bytes.size() / kBytesPerFrame);
  for (int32_t j = first_frame; j < end; ++j) {
    const double envelope = StandardEnvelopeAt(j, key.frame_count);
    std::uint8_t* frame = bytes.data() + static_cast<std::size_t>(j - first_frame) * kBytesPerFrame;
    PutSample(frame, std::llrint(std::sin(leftStep * j) * (envelope * key.left_volume)));
    PutSample(frame + 2, std::llrint(std::sin(rightStep * j) * (envelope * key.right_volume)));
  }
}

// The frames from first_frame on of the segment `key` describes, as many as `bytes` holds. Every sample depends on
// its frame and the whole segment alone, so a segment rendered in pieces is the segment rendered at once. The phase
// restarts at 0 in every segment, so every tone begins with a sample of exactly 0.
void RenderSegmentFrames(const SegmentCache::Key& key, int32_t first_frame, std::span<std::uint8_t> bytes) {
  if (key.shape == KeyingShape::Standard) {
    RenderStandardFrames(key, first_frame, bytes);
    return;
  }
  const Channel left(key.left_hz, key.left_volume, key.frame_count);
  const Channel right(key.right_hz, key.right_volume, key.frame_count);
  const bool shareSine = left.sounds && key.left_hz == key.right_hz;
  const auto end = static_cast<int32_t>(first_frame + bytes.size() / kBytesPerFrame);
  for (int32_t j = first_frame; j < end; ++j) {
    const float envelope = EnvelopeAt(j, key.frame_count);
    std::uint8_t* frame = bytes.data() + static_cast<std::size_t>(j - first_frame) * kBytesPerFrame;
    const double leftSine = left.sounds ? left.QuickSine(j) : 0;
    if (left.sounds) PutSample(frame, Sample(left, j, leftSine, envelope));
    if (right.sounds) PutSample(frame + 2, Sample(right, j, shareSine ? leftSine : right.QuickSine(j), envelope));
  }
}

std::vector<std::uint8_t> RenderSegment(const SegmentCache::Key& key) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(key.frame_count) * kBytesPerFrame);
  RenderSegmentFrames(key, 0, bytes);
  return bytes;
}

// The window's voice as the module-level values hold it now.
Voice ModuleVoice() { return {LeftFreq, RightFreq, LeftVolume, RightVolume, Keying}; }

SegmentCache& ModuleCache() {
  static SegmentCache cache;
  return cache;
}

}  // namespace

const std::vector<std::uint8_t>& SegmentCache::Find(const Key& key) {
  for (const auto& [cachedKey, bytes] : segments_) {
    if (cachedKey == key) return bytes;
  }
  std::vector<std::uint8_t> bytes = RenderSegment(key);
  if (bytes.size() > kLargestCachedSegmentBytes) {
    uncached_ = std::move(bytes);
    return uncached_;
  }
  if (segments_.size() == kCachedSegmentCount) segments_.pop_front();
  return segments_.emplace_back(key, std::move(bytes)).second;
}

void ToneSynthesizer::WriteSegment(KeyingShape shape, int32_t frame_count, float left_hz, float right_hz) {
  if (frame_count <= 0) return;
  if (ChannelIsSilent(left_hz, voice_.left_volume) && ChannelIsSilent(right_hz, voice_.right_volume)) {
    image_.WriteZeros(static_cast<std::size_t>(frame_count) * kBytesPerFrame);
    return;
  }
  image_.WriteBytes(cache_.Find({shape, frame_count, left_hz, right_hz, voice_.left_volume, voice_.right_volume}));
}

void ToneSynthesizer::TonePiece(KeyingShape shape, int32_t frame_count, int32_t first_frame, int32_t piece_frame_count) {
  if (piece_frame_count <= 0) return;
  const auto byteCount = static_cast<std::size_t>(piece_frame_count) * kBytesPerFrame;
  if (ChannelIsSilent(voice_.left_hz, voice_.left_volume) && ChannelIsSilent(voice_.right_hz, voice_.right_volume)) {
    image_.WriteZeros(byteCount);
    return;
  }
  piece_.resize(byteCount);
  RenderSegmentFrames({shape, frame_count, voice_.left_hz, voice_.right_hz, voice_.left_volume, voice_.right_volume},
                      first_frame, piece_);
  image_.WriteBytes(piece_);
}

void ToneSynthesizer::MakeWaveBit(int32_t duration_ms, float left_hz, float right_hz) {
  WriteSegment(KeyingShape::Classic, SegmentFrameCount(duration_ms), left_hz, right_hz);
}

// A classic segment has no extra frames, so each is exactly the MakeWaveBit of its units.
void ToneSynthesizer::Element(char symbol, int32_t unit_ms) {
  for (const Segment& segment : ElementSegments(voice_.keying, symbol)) {
    WriteSegment(voice_.keying, SegmentFrameCount(segment, unit_ms), segment.tone ? voice_.left_hz : 0,
                 segment.tone ? voice_.right_hz : 0);
  }
}

int32_t SegmentFrameCount(int32_t duration_ms) {
  // A 32-bit product that wraps like the arithmetic it was defined by, then the remainder dropped.
  const auto product = static_cast<int32_t>(static_cast<std::uint32_t>(duration_ms) * std::uint32_t{44100});
  return product / 1000;
}

int32_t SegmentFrameCount(const Segment& segment, int32_t unit_ms) {
  return SegmentFrameCount(segment.units * unit_ms) - SegmentFrameCount(segment.less_units * unit_ms) +
         segment.extra_frames;
}

void MakeWaveBit(int32_t duration_ms, float leftFrequency, float rightFrequency) {
  ToneSynthesizer(*WaveImage, ModuleVoice(), ModuleCache()).MakeWaveBit(duration_ms, leftFrequency, rightFrequency);
}

void Dot(int32_t unit_ms) { ToneSynthesizer(*WaveImage, ModuleVoice(), ModuleCache()).Element('1', unit_ms); }

void Dash(int32_t unit_ms) { ToneSynthesizer(*WaveImage, ModuleVoice(), ModuleCache()).Element('3', unit_ms); }

void LetterGap(int32_t unit_ms) { ToneSynthesizer(*WaveImage, ModuleVoice(), ModuleCache()).Element('0', unit_ms); }

void WordGap(int32_t unit_ms) { ToneSynthesizer(*WaveImage, ModuleVoice(), ModuleCache()).Element('4', unit_ms); }

}  // namespace synthesis
