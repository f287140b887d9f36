#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace audio {

// A playback that could not be done. what() is one line for a status line: what it means, then for a device failure
// the device and ALSA's own words, as in "Sound device busy (ALSA "hw:1,0": Device or resource busy)".
class PlaybackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kDefaultDevice = "default";

// Plays a complete RIFF/WAVE image (format taken from its header) through an ALSA PCM and returns only when
// the last sample has been heard. If `stop` is given and becomes true, the sound is cut off at once and the
// call returns early without an error. Throws PlaybackError on a malformed image, a device name that
// IsOutputDeviceName refuses (nothing reaches ALSA then) or a device failure, a write into a pipe whose reader has
// gone included.
void PlayWaveImage(std::span<const std::uint8_t> waveImage, const std::string& device = kDefaultDevice,
                   const std::atomic<bool>* stop = nullptr);

}  // namespace audio
