#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "synthesis/Keying.h"
#include "synthesis/WaveImage.h"

namespace synthesis {

constexpr int32_t kFramesPerSecond = 44100;

// The values every tone of an image is shaped from: both channels' frequencies and peak amplitudes, and the keying.
struct Voice {
  float left_hz = 0;
  float right_hz = 0;
  float left_volume = 0;  // peak amplitude, 16-bit sample steps
  float right_volume = 0;
  KeyingShape keying = KeyingShape::Classic;
};

// The window's voice, set by its build step before an image is rendered and read by the module-level element
// operations below.
extern float LeftFreq;     // Hz
extern float RightFreq;    // Hz
extern float LeftVolume;   // peak amplitude, 16-bit sample steps
extern float RightVolume;  // peak amplitude, 16-bit sample steps
extern KeyingShape Keying;  // how the element operations shape and space the tones

// Frames in a segment of duration_ms: the 32-bit product by 44100, divided by 1000 with the remainder dropped.
int32_t SegmentFrameCount(int32_t duration_ms);

// Frames of one segment of an element at unit_ms per unit (see Segment).
int32_t SegmentFrameCount(const Segment& segment, int32_t unit_ms);

// The last few distinct segments rendered: a message is made of dots and dashes of one length each, so after the
// first of each every later one is a copy. One cache serves one image, or the module-level operations below.
class SegmentCache {
 public:
  struct Key {
    KeyingShape shape;  // a standard tone can have the frame count of a classic one, never its samples
    int32_t frame_count;
    float left_hz;
    float right_hz;
    float left_volume;
    float right_volume;

    bool operator==(const Key&) const = default;
  };

  // The segment's bytes, rendered now or copied from an earlier one.
  const std::vector<std::uint8_t>& Find(const Key& key);

 private:
  std::deque<std::pair<Key, std::vector<std::uint8_t>>> segments_;
  std::vector<std::uint8_t> uncached_;  // a segment too large to keep
};

// Appends shaped segments and elements to one image under one voice. Nothing global is read or written, so
// images can be built side by side.
class ToneSynthesizer {
 public:
  ToneSynthesizer(MemoryImage& image, const Voice& voice, SegmentCache& cache)
      : image_(image), voice_(voice), cache_(cache) {}

  // One segment of tone (silence where a frequency is 0) of duration_ms, the rise and fall inside it.
  void MakeWaveBit(int32_t duration_ms, float left_hz, float right_hz);
  // An element symbol of the element string ("1" dot, "3" dash, "0" letter gap, "4" word gap) as its segments
  // under the voice's keying; any other symbol adds nothing.
  void Element(char symbol, int32_t unit_ms);
  // Frames first_frame to first_frame + piece_frame_count of one tone of frame_count frames in both channels under
  // `shape`, each as the whole tone holds it: a tone too long to render at once (a carrier) is written in pieces.
  void TonePiece(KeyingShape shape, int32_t frame_count, int32_t first_frame, int32_t piece_frame_count);

 private:
  void WriteSegment(KeyingShape shape, int32_t frame_count, float left_hz, float right_hz);

  MemoryImage& image_;
  Voice voice_;
  SegmentCache& cache_;
  std::vector<std::uint8_t> piece_;  // a piece of a tone, rendered before it is appended
};

// The module-level operations: each appends to WaveImage under the window's voice (LeftFreq, RightFreq,
// LeftVolume, RightVolume, Keying) as they stand at the call.
void MakeWaveBit(int32_t duration_ms, float leftFrequency, float rightFrequency);

// The elements, each appended as its segments under the Keying shape; the units here are the classic keying's,
// Keying.h lists the standard one's.
void Dot(int32_t unit_ms);        // 1 unit of tone, 1 of silence
void Dash(int32_t unit_ms);       // 3 units of tone, 1 of silence
void LetterGap(int32_t unit_ms);  // 3 units of silence
void WordGap(int32_t unit_ms);    // 5 units of silence

}  // namespace synthesis
