#pragma once

#include <cstdint>
#include <string>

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

// Replaces WaveImage with the complete RIFF/WAVE image of the message at unit_ms per Morse unit, using
// LeftFreq, RightFreq, LeftVolume and RightVolume as they stand; leaves the image's position at 0.
void CreateSineWave(int32_t unit_ms, const MessageSource& message, ProgressSink& progress, EventPump& events);

}  // namespace synthesis
