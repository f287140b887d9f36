#include "audio/Devices.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include "audio/Alsa.h"
#include "audio/Playback.h"

namespace audio {
namespace {

struct HintsFree {
  void operator()(void** hints) const { Alsa().snd_device_name_free_hint(hints); }
};

// snd_device_name_get_hint hands out a copy that the caller frees; a missing field becomes empty.
std::string HintField(const void* hint, const char* field) {
  const std::unique_ptr<char, decltype(&std::free)> value(Alsa().snd_device_name_get_hint(hint, field), &std::free);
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

[[noreturn]] void ThrowListingError(int error) {
  const std::string meaning = NotEnoughMemory("list the sound outputs").value_or("Sound outputs could not be listed");
  throw PlaybackError(meaning + ": " + Alsa().snd_strerror(error));
}

// The PCMs that ALSA's device hints name for playback, plainly, each with its description: the outputs, and the
// plugins that ALSA and its plugin packages define besides them.
std::vector<OutputDevice> HintedPcms() {
  void** rawHints = nullptr;
  if (const int error = Alsa().snd_device_name_hint(-1, "pcm", &rawHints); error < 0) {
    ThrowListingError(error);
  }
  const std::unique_ptr<void*, HintsFree> hints(rawHints);

  std::vector<OutputDevice> pcms;
  for (void** hint = hints.get(); *hint != nullptr; ++hint) {
    // No IOID means the device works both ways.
    const std::string direction = HintField(*hint, "IOID");
    if (!direction.empty() && direction != "Output") continue;
    std::string name = HintField(*hint, "NAME");
    if (!PlainPcm(name)) continue;
    pcms.push_back({std::move(name), OneLine(HintField(*hint, "DESC"))});
  }
  return pcms;
}

struct ConfigDelete {
  void operator()(snd_config_t* config) const { Alsa().snd_config_delete(config); }
};
using OwnedConfig = std::unique_ptr<snd_config_t, ConfigDelete>;

struct ConfigUnref {
  void operator()(snd_config_t* top) const { Alsa().snd_config_unref(top); }
};

// The definition of the PCM `name` ("front:CARD=PCH,DEV=0"), its arguments filled in, as opening it would read it;
// nothing where the configuration has none or it cannot be read (a card's PCM whose card has just gone).
OwnedConfig PcmDefinition(snd_config_t* top, const char* name) {
  snd_config_t* definition = nullptr;
  if (Alsa().snd_config_search_definition(top, "pcm", name, &definition) < 0) return nullptr;
  return OwnedConfig(definition);
}

std::string_view StringAt(snd_config_t* node, const char* key) {
  snd_config_t* found = nullptr;
  const char* value = nullptr;
  if (Alsa().snd_config_search(node, key, &found) < 0 || Alsa().snd_config_get_string(found, &value) < 0) return {};
  return value;
}

// The layers that ALSA's own definitions of a card's PCMs (its cards/ and pcm/ configuration) put between a name and
// the card: each converts, mixes, routes or sets controls on the way into one slave, which is still that card. The
// plugins that ALSA's plugin packages define (rate converters, upmix, speex, JACK) are not among them: whatever they
// play into, they are not what a transmitter is plugged into.
constexpr std::array<std::string_view, 10> kCardLayers{"empty", "plug",  "asym",   "hooks",  "softvol",
                                                       "route", "linear", "iec958", "dmix", "dshare"};
// A chain of layers this deep is a loop in the configuration.
constexpr int kDeepestLayer = 16;

// Whether the PCM `definition` plays into a sound card (type hw) or a sound server (PulseAudio's or PipeWire's),
// through layers only: what a transmitter can be plugged into, rather than a plugin.
bool PlaysIntoAnOutput(snd_config_t* top, snd_config_t* definition, int depth = 0) {
  const std::string_view type = StringAt(definition, "type");
  if (type == "hw" || type == "pulse" || type == "pipewire") return true;
  if (depth == kDeepestLayer || std::find(kCardLayers.begin(), kCardLayers.end(), type) == kCardLayers.end())
    return false;
  snd_config_t* slave = nullptr;
  if (Alsa().snd_config_search(definition, type == "asym" ? "playback.pcm" : "slave.pcm", &slave) < 0) return false;
  if (Alsa().snd_config_get_type(slave) == SND_CONFIG_TYPE_COMPOUND) return PlaysIntoAnOutput(top, slave, depth + 1);
  const char* slaveName = nullptr;
  if (Alsa().snd_config_get_string(slave, &slaveName) < 0) return false;
  const OwnedConfig slaveDefinition = PcmDefinition(top, slaveName);
  return slaveDefinition && PlaysIntoAnOutput(top, slaveDefinition.get(), depth + 1);
}

}  // namespace

std::vector<OutputDevice> ListOutputDevices() {
  std::vector<OutputDevice> devices = HintedPcms();
  snd_config_t* rawTop = nullptr;
  if (const int error = Alsa().snd_config_update_ref(&rawTop); error < 0) {
    ThrowListingError(error);
  }
  const std::unique_ptr<snd_config_t, ConfigUnref> top(rawTop);
  std::erase_if(devices, [&top](const OutputDevice& device) {
    if (device.name == kDefaultDevice) return false;
    const OwnedConfig definition = PcmDefinition(top.get(), device.name.c_str());
    return !definition || !PlaysIntoAnOutput(top.get(), definition.get());
  });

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
  const std::vector<OutputDevice> pcms = HintedPcms();
  return std::any_of(pcms.begin(), pcms.end(),
                     [&](const OutputDevice& hinted) { return PlainPcm(hinted.name) == pcm; });
}

void CheckOutputDeviceName(std::string_view name) {
  if (!IsOutputDeviceName(name)) throw PlaybackError("\"" + std::string(name) + "\" is not the name of a sound output");
}

}  // namespace audio
