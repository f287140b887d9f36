#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "synthesis/Keying.h"
#include "synthesis/MorseEncoder.h"
#include "synthesis/Sound.h"
#include "synthesis/WaveImage.h"

namespace synthesis {

// What the builder needs from a window, so that it runs just as well without one.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual std::string CurrentText() const = 0;  // asked again for every character: the text may change meanwhile
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetMaximum(int maximum) = 0;
  virtual void SetPosition(int position) = 0;
};

class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void RunPendingEvents() = 0;
};

// Everything an image is built from besides the message: both channels sound the one tone, each at its volume.
struct SoundSettings {
  int32_t unit_ms;
  float tone_hz;
  float left_volume;  // peak amplitude, 16-bit sample steps
  float right_volume;
  KeyingShape keying = KeyingShape::Classic;
  CharacterSet characters = CharacterSet::LettersAndDigits;

  bool operator==(const SoundSettings&) const = default;
};

// The complete RIFF/WAVE image of the message, its position at 0, with the timeline it was rendered from.
Sound BuildMarkedSound(const SoundSettings& sound, const MessageSource& message, ProgressSink& progress,
                       EventPump& events);
Sound BuildMarkedSound(const SoundSettings& sound, std::string_view text);

// The image alone, as BuildMarkedSound builds it. Touches no module-level value, so images can be
// built on several threads at once; the image is never written again.
std::shared_ptr<const MemoryImage> BuildSound(const SoundSettings& sound, const MessageSource& message,
                                              ProgressSink& progress, EventPump& events);
// The same for a text known in advance (a command line), with no progress to show and no events to run.
std::shared_ptr<const MemoryImage> BuildSound(const SoundSettings& sound, std::string_view text);

// Every image is 16-bit stereo PCM: a frame is 4 bytes, after a header of 46.
inline constexpr std::uint32_t kBytesPerFrame = 4;
inline constexpr std::uint32_t kWaveHeaderSize = 46;
// The most sample bytes a header can give a size for: RIFF's sizes are 32-bit, and the RIFF size counts 38 bytes of
// the header besides the samples.
inline constexpr std::uint64_t kLargestWaveDataSize = 0xFFFFFFFFu - (kWaveHeaderSize - 8);

// Writes the header of an image with dataSize bytes of samples at the image's position, "RIFF" to "data" and its size.
void WriteWaveHeader(MemoryImage& image, std::uint32_t dataSize);

// The longest tone BuildTone makes: beyond 48 s the product of SegmentFrameCount's 32-bit arithmetic overflows.
inline constexpr std::int32_t kLongestTone_ms = 30000;

// The complete RIFF/WAVE image of one tone of duration_ms in both channels, at the sound's tone and volumes, shaped
// as MakeWaveBit shapes every segment (the classic rise and fall inside it), whatever the keying: a tone to hear an
// output by. Its position is at 0. Throws std::out_of_range, naming the duration, outside 0 to kLongestTone_ms.
std::shared_ptr<const MemoryImage> BuildTone(const SoundSettings& sound, std::int32_t duration_ms);
// The same with its timeline: one key-down and key-up.
Sound BuildMarkedTone(const SoundSettings& sound, std::int32_t duration_ms);

// The window's build: sets the module-level voice (LeftFreq, RightFreq, LeftVolume, RightVolume, Keying) from
// `sound`, replaces WaveImage with a new image and builds it there as BuildSound does. The new image is WaveImage
// while it is built, so that events run meanwhile find it in place. It is the one place that sets the voice, so
// no image is ever built from values left over from another. Returns the image's timeline.
Timeline BuildWaveImage(const SoundSettings& sound, const MessageSource& message, ProgressSink& progress,
                        EventPump& events);

}  // namespace synthesis
