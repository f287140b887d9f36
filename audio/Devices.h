#pragma once

#include <string>
#include <vector>

namespace audio {

struct OutputDevice {
  std::string name;         // what PlayWaveImage takes as its device
  std::string description;  // one line, for people
};

// The ALSA PCMs that can play sound, from the device hints of the ALSA configuration, the system default
// ("default") always first. Throws PlaybackError if ALSA cannot list its devices.
std::vector<OutputDevice> ListOutputDevices();

}  // namespace audio
