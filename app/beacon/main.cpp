// keyquill-beacon: plays a text in Morse code through the sound card and again every few minutes, as the window's
// beacon does, for a station with no desktop.

#include <cerrno>
#include <charconv>
#include <chrono>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/options/SoundOptions.h"
#include "app/process/StandardDescriptors.h"
#include "audio/Devices.h"
#include "audio/Playback.h"
#include "audio/WaveFormat.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLocation.h"
#include "synthesis/WaveImage.h"
#include "transmit/Station.h"
#include "transmit/StopSignal.h"
#include "transmit/Transmission.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "keyquill-beacon";

constexpr std::string_view kUsage =
    "Usage: keyquill-beacon [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--punctuation]\n"
    "                       [--keying classic|standard] [--every MINUTES] [--count N]\n"
    "                       [--device NAME] [--ptt-type TYPE [--model ID] [--rig-file DEVICE] [--serial-speed BAUD]\n"
    "                       [--ptt-file DEVICE] [--ptt-lead MS] [--ptt-tail MS]] TEXT\n"
    "       keyquill-beacon --list-devices\n"
    "Plays TEXT in Morse code through the sound card as Keyquill's beacon does, then again MINUTES after each\n"
    "transmission has ended, until stopped with SIGINT or SIGTERM or until N transmissions have been made.\n"
    "\n";
constexpr std::string_view kOwnOptionsHelp =
    "  --every MINUTES\n"
    "               pause after each transmission, in minutes, 1 to 180 (default 30)\n"
    "  --count N    make N transmissions, then exit (default: until stopped)\n"
    "  --device NAME\n"
    "               ALSA output device, a name --list-devices shows or a card's such as plughw:1,0\n"
    "               (default: the sound output chosen in Keyquill's window, else the system default)\n"
    "  --list-devices\n"
    "               list the output devices, name and description, and exit\n"
    "Without --punctuation or --keying the beacon sends or keys as Keyquill's window does (its File menu's\n"
    "Send Punctuation and Prosigns and Standard Keying).\n";
constexpr std::string_view kPttOptionsHelp =
    "PTT, keyed through Hamlib for each transmission (default: as set in Keyquill's window, else none; any of\n"
    "these options sets all of them, the others taking their defaults):\n"
    "  --ptt-type TYPE\n"
    "               NONE, RIG (the radio's CAT command), RTS or DTR (a serial port's line), CM108, GPIO,\n"
    "               GPION or PARALLEL\n"
    "  --model ID   Hamlib rig model number (rigctl --list); 2 reaches a running rigctld\n"
    "  --rig-file DEVICE\n"
    "               the rig's port, a serial device or HOST:PORT for rigctld\n"
    "  --serial-speed BAUD\n"
    "               the rig's serial speed (default: the rig's own)\n"
    "  --ptt-file DEVICE\n"
    "               the port keyed by RTS, DTR, CM108 or PARALLEL where it is not the rig's; for GPIO the pin\n"
    "  --ptt-lead MS\n"
    "               PTT keyed this long before the sound, 0 to 2000 (default 300)\n"
    "  --ptt-tail MS\n"
    "               PTT held this long after the sound, 0 to 2000 (default 200)\n"
    "\n";
constexpr std::string_view kReportsHelp =
    "Each transmission made is reported on standard output (time, TEXT as it sounds, duration); a failed one on\n"
    "standard error, and the beacon tries again at the next repeat.\n"
    "Exit status: 0 stopped by a signal, or the last of N transmissions made; 1 the last of N transmissions\n"
    "failed, the devices could not be listed, there was not enough memory for the sound, or the PttType setting\n"
    "is none of the types; 2 bad arguments, or a Device setting that names no sound output (nothing played).\n";

struct Request {
  options::SoundRequest sound;
  options::WholeNumber every{"--every", "minutes", 1, 180, settings::kDefaultInterval};
  options::WholeNumber count{"--count", "transmissions", 1, INT_MAX, 0};  // 0 until given: until stopped
  std::optional<std::string> device;
  bool listDevices = false;
  // PTT as given on the command line; nothing when no PTT option is given.
  std::optional<transmit::PttSettings> ptt;
};

// Reads the PTT options with Hamlib's names for them (as rigctl spells them); returns false for any other option.
bool ParsePttOption(std::string_view option, const options::NextValue& value, std::optional<transmit::PttSettings>& ptt) {
  static constexpr std::string_view kPttOptions[] = {"--ptt-type", "--model", "--rig-file", "--serial-speed",
                                                     "--ptt-file", "--ptt-lead", "--ptt-tail"};
  if (std::find(std::begin(kPttOptions), std::end(kPttOptions), option) == std::end(kPttOptions)) return false;
  if (!ptt) ptt.emplace();
  const auto number = [&](long minimum, long maximum, std::string_view what) {
    options::WholeNumber whole{option, what, minimum, maximum, 0};
    whole.Set(value());
    return static_cast<int>(whole.value);
  };
  if (option == "--ptt-type") {
    const std::string_view name = value();
    const std::optional<transmit::PttType> type = transmit::ParsePttType(name);
    if (!type) {
      throw options::UsageError{"--ptt-type takes NONE, RIG, RTS, DTR, CM108, GPIO, GPION or PARALLEL; \"" +
                                std::string(name) + "\" is none of them"};
    }
    ptt->type = *type;
  } else if (option == "--model") {
    ptt->rigModel = number(1, INT_MAX, "a Hamlib rig model");
  } else if (option == "--rig-file") {
    ptt->rigPort = std::string(value());
  } else if (option == "--serial-speed") {
    ptt->serialSpeed = number(1, INT_MAX, "baud");
  } else if (option == "--ptt-file") {
    ptt->pttPort = std::string(value());
  } else if (option == "--ptt-lead") {
    ptt->lead_ms = number(0, transmit::kMaxPttDelay_ms, "milliseconds");
  } else {
    ptt->tail_ms = number(0, transmit::kMaxPttDelay_ms, "milliseconds");
  }
  return true;
}

Request ParseArguments(std::span<char*> arguments) {
  Request request;
  options::ParseArguments(arguments, request.sound, [&](std::string_view option, const options::NextValue& value) {
    if (option == "--every") request.every.Set(value());
    else if (option == "--count") request.count.Set(value());
    else if (option == "--device") request.device = std::string(value());
    else if (option == "--list-devices") request.listDevices = true;
    else return ParsePttOption(option, value, request.ptt);
    return true;
  });
  if (request.sound.help || request.sound.version || request.listDevices) return request;
  options::CheckText(request.sound);
  if (request.device && request.device->empty()) throw options::UsageError{"--device needs a device name"};
  if (request.ptt) {
    try {
      transmit::CheckPttSettings(*request.ptt);
    } catch (const transmit::TransmitError& error) {
      throw options::UsageError{error.what()};
    }
  }
  return request;
}

// One minute of the interval. The environment variable shortens it for the tests, which cannot wait whole minutes
// between transmissions; it is not an option for users and is left out of --help and the man page. Only a
// shortening counts: a longer "minute" would let the interval arithmetic overflow.
std::chrono::milliseconds MinuteLength() {
  constexpr std::chrono::milliseconds kMinute = std::chrono::minutes(1);
  const char* text = std::getenv("KEYQUILL_BEACON_MINUTE_MS");
  long minute_ms = 0;
  if (text != nullptr && std::from_chars(text, text + std::strlen(text), minute_ms).ec == std::errc{} &&
      minute_ms > 0 && minute_ms <= kMinute.count())
    return std::chrono::milliseconds(minute_ms);
  return kMinute;
}

// Throws UsageError, saying where the name came from, unless it names an output device: a device name from the
// command line or a settings file never reaches ALSA as a definition that could run a command or write a file.
void CheckDevice(const std::string& device, const std::string& source) {
  if (!audio::IsOutputDeviceName(device))
    throw options::UsageError{source + " \"" + device +
                              "\" is not the name of a sound output; --list-devices shows the names"};
}

// The window's settings file, the one the keyquill binary beside this one uses; the beacon only reads it.
std::filesystem::path WindowSettingsPath() {
  const std::filesystem::path self = settings::RunningBinary();
  return settings::SettingsPathFor(self.empty() ? std::filesystem::path() : self.parent_path() / "keyquill");
}

// The station: --device, else the sound output chosen in the window, else the system default; the PTT options,
// else PTT as set in the window. Throws UsageError for a device name that is not one, TransmitError for unreadable
// PTT settings, or PlaybackError when the devices cannot be listed to check the name.
transmit::Station ChosenStation(const Request& request) {
  transmit::Station station;
  if (!request.device || !request.ptt) {
    const std::filesystem::path path = WindowSettingsPath();
    station = transmit::ReadStation(settings::IniFile(path));
    if (!request.device && station.device != audio::kDefaultDevice)
      CheckDevice(station.device, "the Device setting of " + path.string() + ",");
  }
  if (request.device) {
    CheckDevice(*request.device, "--device");
    station.device = *request.device;
  }
  if (request.ptt) station.ptt = *request.ptt;
  return station;
}

int ListDevices() {
  try {
    for (const audio::OutputDevice& device : audio::ListOutputDevices())
      std::cout << device.name << '\t' << device.description << '\n';
  } catch (const audio::PlaybackError& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  }
  return std::cout.flush() ? 0 : 1;
}

std::string LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string DurationText(std::span<const std::uint8_t> waveImage) {
  const audio::WaveSound sound = audio::ReadWaveImage(waveImage);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(sound.FrameCount()) / sound.frames_per_second);
  return text;
}

// Plays the sound, and again `interval` after each playback has ended, `count` times (0: until stopped).
// Returns the exit status.
int RunBeacon(const synthesis::MemoryImage& sound, const std::string& text, const transmit::Station& station,
              long count, std::chrono::milliseconds interval) {
  const std::atomic<bool>& stopRequested = transmit::StopRequested();
  const std::span<const std::uint8_t> image = sound.Bytes();
  const std::string duration = DurationText(image);
  bool lastFailed = false;
  Clock::time_point lastEnd;
  for (long made = 0; !stopRequested && (count == 0 || made < count); ++made) {
    if (made > 0 && !transmit::WaitUnlessStopped(lastEnd + interval)) break;
    const auto startTime = std::chrono::system_clock::now();
    try {
      transmit::Transmit(image, station, &stopRequested);
      lastFailed = false;
      // A transmission cut short is not reported as made.
      if (!stopRequested) std::cout << LocalTime(startTime) << "  " << text << "  " << duration << std::endl;
    } catch (const transmit::TransmitError& error) {
      std::cerr << kProgram << ": " << error.what() << '\n';
      lastFailed = true;
    }
    lastEnd = Clock::now();
  }
  return lastFailed && !stopRequested ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!process::OpenStandardDescriptors()) return 1;
  Request request;
  try {
    request = ParseArguments(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  }
  if (request.sound.version) return options::PrintVersion(kProgram);
  if (request.sound.help) {
    std::cout << kUsage << options::kSoundOptionsHelp << kOwnOptionsHelp << options::kGeneralOptionsHelp
              << kPttOptionsHelp << options::kTextHelp << kReportsHelp;
    return std::cout.flush() ? 0 : 1;
  }
  if (request.listDevices) return ListDevices();
  transmit::Station station;
  try {
    station = ChosenStation(request);
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  } catch (const std::runtime_error& error) {  // PlaybackError, TransmitError
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  }

  if (!transmit::CatchStopSignals()) {
    std::cerr << kProgram << ": cannot catch SIGINT and SIGTERM: " << std::strerror(errno) << '\n';
    return 1;
  }
  options::TakeSendingChoices(request.sound, settings::ReadSendingChoices(settings::IniFile(WindowSettingsPath())));
  options::WarnOfSkippedCharacters(kProgram, request.sound);
  std::shared_ptr<const synthesis::MemoryImage> sound;
  try {
    sound = options::BuildSound(request.sound);
  } catch (const std::bad_alloc&) {
    return options::ReportNotEnoughMemory(kProgram);
  }
  return RunBeacon(*sound, options::SoundingText(request.sound), station, request.count.value,
                   request.every.value * MinuteLength());
}
