#pragma once

#include <cstdint>
#include <string>

#include "synthesis/Keying.h"
#include "synthesis/MorseEncoder.h"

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
};

// Replaces WaveImage with the complete RIFF/WAVE image of the message, leaving its position at 0. Sets the
// synthesis values (LeftFreq, RightFreq, LeftVolume, RightVolume, Keying) from `sound` first: it is the one place
// that does, so no image is ever built from values left over from another.
void BuildWaveImage(const SoundSettings& sound, const MessageSource& message, ProgressSink& progress,
                    EventPump& events);

}  // namespace synthesis
