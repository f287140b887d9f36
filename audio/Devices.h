#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace audio {

struct OutputDevice {
  std::string name;         // what PlayWaveImage takes as its device
  std::string description;  // one line, for people
};

// What a transmitter can be plugged into, from the device hints of the ALSA configuration: the system default
// ("default") always first, then the PCMs that play into a sound card (the card's own, such as
// "plughw:CARD=Device,DEV=0", and a configuration's that reach one through conversions only) or into a sound server
// (PulseAudio's "pulse", PipeWire's "pipewire"), as their definitions say; the plugins beside them (discarding, rate
// converters, upmix and the like) are left out. Only names that IsOutputDeviceName accepts. Listing opens nothing.
// Throws PlaybackError if ALSA cannot list its devices.
std::vector<OutputDevice> ListOutputDevices();

// Whether `name` names an output device, the only kind of name that may reach ALSA: a device name from settings or
// the command line must never be an ALSA definition that runs a command or writes a file (`file:'|cmd'`, `tee:...`,
// `{ type file ... }`, `plug:{...}`). Accepted is a PCM that ALSA's device hints name (what ListOutputDevices lists,
// and the plugins it leaves out, which a user may still name), or one of the PCMs ALSA defines for every sound card
// (hw, plughw, default, sysdefault, front, dmix), followed by nothing or by ":" and arguments that are plain numbers
// ("hw:1,0") or CARD=, DEV= and SUBDEV= with a card's identifier or a number ("plughw:CARD=Device,DEV=0"). A card
// that is not plugged in keeps its name accepted; playing through it fails.
// Throws PlaybackError if the name needs the device list and ALSA cannot list its devices.
bool IsOutputDeviceName(std::string_view name);

// Throws PlaybackError, naming the device, unless IsOutputDeviceName(name).
void CheckOutputDeviceName(std::string_view name);

}  // namespace audio
