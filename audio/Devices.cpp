#include "audio/Devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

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

// ALSA's own configuration defines these for every sound card; a card's name stays valid while it is unplugged.
constexpr std::array<std::string_view, 6> kCardPcms{"default", "sysdefault", "hw", "plughw", "front", "dmix"};

// Letters, digits, "_" and "-": what ALSA reads as a bare word, with nothing it would read as quoting, a nested
// definition, a path or a command.
bool IsWord(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool IsNumber(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numbered argument means what the PCM makes of it (plug's first one is a whole PCM definition), so only numbers
// are taken that way; by name, only a card and a device.
bool IsPlainArgument(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string_view::npos) return IsNumber(argument);
  const std::string_view key = argument.substr(0, equals);
  return (key == "CARD" || key == "DEV" || key == "SUBDEV") && IsWord(argument.substr(equals + 1));
}

// The PCM that `name` refers to, the part before ":"; nothing unless the PCM and every argument are plain.
std::optional<std::string_view> PlainPcm(std::string_view name) {
  const std::size_t colon = name.find(':');
  const std::string_view pcm = name.substr(0, colon);
  if (!IsWord(pcm)) return std::nullopt;
  if (colon == std::string_view::npos) return pcm;
  std::string_view arguments = name.substr(colon + 1);
  for (;;) {
    const std::size_t comma = arguments.find(',');
    if (!IsPlainArgument(arguments.substr(0, comma))) return std::nullopt;
    if (comma == std::string_view::npos) return pcm;
    arguments.remove_prefix(comma + 1);
  }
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
    if (!PlainPcm(name)) continue;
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

bool IsOutputDeviceName(std::string_view name) {
  const std::optional<std::string_view> pcm = PlainPcm(name);
  if (!pcm) return false;
  if (std::find(kCardPcms.begin(), kCardPcms.end(), *pcm) != kCardPcms.end()) return true;
  const std::vector<OutputDevice> devices = ListOutputDevices();
  return std::any_of(devices.begin(), devices.end(),
                     [&](const OutputDevice& device) { return PlainPcm(device.name) == pcm; });
}

void CheckOutputDeviceName(std::string_view name) {
  if (!IsOutputDeviceName(name)) throw PlaybackError("\"" + std::string(name) + "\" is not the name of a sound output");
}

}  // namespace audio
