// keyquill-beacon: plays a text in Morse code through the sound card and again every few minutes, as the window's
// beacon does, for a station with no desktop.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/options/SoundOptions.h"
#include "audio/Devices.h"
#include "audio/Playback.h"
#include "audio/WaveFormat.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLocation.h"
#include "synthesis/WaveImage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "keyquill-beacon";

constexpr std::string_view kUsage =
    "Usage: keyquill-beacon [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--every MINUTES] [--count N]\n"
    "                       [--device NAME] TEXT\n"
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
    "               list the output devices, name and description, and exit\n";
constexpr std::string_view kReportsHelp =
    "Each transmission made is reported on standard output (time, TEXT, duration); a failed one on standard\n"
    "error, and the beacon tries again at the next repeat.\n"
    "Exit status: 0 stopped by a signal, or the last of N transmissions made; 1 the last of N transmissions\n"
    "failed, or the devices could not be listed; 2 bad arguments, or a Device setting that names no sound\n"
    "output (nothing played).\n";

struct Request {
  options::SoundRequest sound;
  options::WholeNumber every{"--every", "minutes", 1, 180, settings::kDefaultInterval};
  options::WholeNumber count{"--count", "transmissions", 1, INT_MAX, 0};  // 0 until given: until stopped
  std::optional<std::string> device;
  bool listDevices = false;
};

Request ParseArguments(std::span<char*> arguments) {
  Request request;
  options::ParseArguments(arguments, request.sound, [&](std::string_view option, const options::NextValue& value) {
    if (option == "--every") request.every.Set(value());
    else if (option == "--count") request.count.Set(value());
    else if (option == "--device") request.device = std::string(value());
    else if (option == "--list-devices") request.listDevices = true;
    else return false;
    return true;
  });
  if (request.sound.help || request.sound.version || request.listDevices) return request;
  options::CheckText(request.sound);
  if (request.device && request.device->empty()) throw options::UsageError{"--device needs a device name"};
  return request;
}

// Raised by SIGINT or SIGTERM. Playback watches the flag; the wait between transmissions wakes on the byte the
// handler writes into the pipe.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");
int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  stopRequested = true;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = savedErrno;
}

// Returns false if the handlers could not be installed.
bool CatchStopSignals() {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // writes to standard output carry on; poll() still wakes
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Returns true at `deadline`, false as soon as a stop is requested.
bool WaitUnlessStopped(Clock::time_point deadline) {
  pollfd wake{stopPipe[0], POLLIN, 0};
  while (!stopRequested) {
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left_ms <= 0) return true;
    poll(&wake, 1, static_cast<int>(std::min<long long>(left_ms, INT_MAX)));
  }
  return false;
}

// One minute of the interval. The environment variable shortens it for the tests, which cannot wait whole minutes
// between transmissions; it is not an option for users and is left out of --help and the man page.
std::chrono::milliseconds MinuteLength() {
  const char* text = std::getenv("KEYQUILL_BEACON_MINUTE_MS");
  long minute_ms = 0;
  if (text != nullptr && std::from_chars(text, text + std::strlen(text), minute_ms).ec == std::errc{} && minute_ms > 0)
    return std::chrono::milliseconds(minute_ms);
  return std::chrono::minutes(1);
}

// Throws UsageError, saying where the name came from, unless it names an output device: a device name from the
// command line or a settings file never reaches ALSA as a definition that could run a command or write a file.
void CheckDevice(const std::string& device, const std::string& source) {
  if (!audio::IsOutputDeviceName(device))
    throw options::UsageError{source + " \"" + device +
                              "\" is not the name of a sound output; --list-devices shows the names"};
}

// The Device setting of the window's settings file, the one the keyquill binary beside this one uses; read only.
std::string DeviceFromSettings() {
  const std::filesystem::path self = settings::RunningBinary();
  const std::filesystem::path window = self.empty() ? std::filesystem::path() : self.parent_path() / "keyquill";
  const std::filesystem::path path = settings::SettingsPathFor(window);
  const std::string device = settings::IniFile(path).ReadString(settings::kSection, settings::kDevice, "");
  if (device.empty()) return audio::kDefaultDevice;
  CheckDevice(device, "the Device setting of " + path.string() + ",");
  return device;
}

// --device, else the sound output chosen in the window, else the system default. Throws UsageError, or
// PlaybackError when the devices cannot be listed to check the name.
std::string ChosenDevice(const Request& request) {
  if (!request.device) return DeviceFromSettings();
  CheckDevice(*request.device, "--device");
  return *request.device;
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

// Plays WaveImage, and again `interval` after each playback has ended, `count` times (0: until stopped).
// Returns the exit status.
int RunBeacon(const std::string& text, const std::string& device, long count, std::chrono::milliseconds interval) {
  const std::span<const std::uint8_t> image = synthesis::WaveImage->Bytes();
  const std::string duration = DurationText(image);
  bool lastFailed = false;
  Clock::time_point lastEnd;
  for (long made = 0; !stopRequested && (count == 0 || made < count); ++made) {
    if (made > 0 && !WaitUnlessStopped(lastEnd + interval)) break;
    const auto startTime = std::chrono::system_clock::now();
    try {
      audio::PlayWaveImage(image, device, &stopRequested);
      lastFailed = false;
      // A transmission cut short is not reported as made.
      if (!stopRequested) std::cout << LocalTime(startTime) << "  " << text << "  " << duration << std::endl;
    } catch (const audio::PlaybackError& error) {
      std::cerr << kProgram << ": " << error.what() << '\n';
      lastFailed = true;
    }
    lastEnd = Clock::now();
  }
  return lastFailed && !stopRequested ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  try {
    request = ParseArguments(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  }
  if (request.sound.version) return options::PrintVersion(kProgram);
  if (request.sound.help) {
    std::cout << kUsage << options::kSoundOptionsHelp << kOwnOptionsHelp << options::kGeneralOptionsHelp
              << options::kTextHelp << kReportsHelp;
    return std::cout.flush() ? 0 : 1;
  }
  if (request.listDevices) return ListDevices();
  std::string device;
  try {
    device = ChosenDevice(request);
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  } catch (const audio::PlaybackError& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  }

  if (!CatchStopSignals()) {
    std::cerr << kProgram << ": cannot catch SIGINT and SIGTERM: " << std::strerror(errno) << '\n';
    return 1;
  }
  options::BuildWaveImage(request.sound);
  return RunBeacon(*request.sound.text, device, request.count.value, request.every.value * MinuteLength());
}
