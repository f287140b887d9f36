#include "audio/Devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "audio/Playback.h"

namespace audio {
namespace {

struct HintsFree {
  void operator()(void** hints) const { snd_device_name_free_hint(hints); }
};

// snd_device_name_get_hint hands out a copy that the caller frees; a missing field becomes empty.
std::string HintField(const void* hint, const char* field) {
  const std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(hint, field), &std::free);
  return value ? std::string(value.get()) : std::string();
}

// Hint descriptions come as several lines (card, then device); a list shows one line per device.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      line += ", ";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

std::vector<OutputDevice> ListOutputDevices() {
  void** rawHints = nullptr;
  if (const int error = snd_device_name_hint(-1, "pcm", &rawHints); error < 0) {
    throw PlaybackError(std::string("Sound outputs could not be listed: ") + snd_strerror(error));
  }
  const std::unique_ptr<void*, HintsFree> hints(rawHints);

  std::vector<OutputDevice> devices;
  for (void** hint = hints.get(); *hint != nullptr; ++hint) {
    // No IOID means the device works both ways.
    const std::string direction = HintField(*hint, "IOID");
    if (!direction.empty() && direction != "Output") continue;
    std::string name = HintField(*hint, "NAME");
    if (name.empty()) continue;
    devices.push_back({std::move(name), OneLine(HintField(*hint, "DESC"))});
  }

  // The system default leads even where the configuration gives it no hint: it is what a missing choice means.
  const auto isDefault = [](const OutputDevice& device) { return device.name == kDefaultDevice; };
  auto systemDefault = std::find_if(devices.begin(), devices.end(), isDefault);
  if (systemDefault == devices.end()) {
    systemDefault = devices.insert(devices.end(), {kDefaultDevice, ""});
  }
  if (systemDefault->description.empty()) systemDefault->description = "Default sound output";
  std::rotate(devices.begin(), systemDefault, systemDefault + 1);
  return devices;
}

}  // namespace audio
