// keyquill-beacon: plays a text in Morse code through the sound card and again every few minutes, or on the clock,
// as the window's beacon does, for a station with no desktop.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "app/options/SoundOptions.h"
#include "app/process/StandardDescriptors.h"
#include "app/process/StopSignals.h"
#include "audio/Devices.h"
#include "audio/Playback.h"
#include "audio/WaveFormat.h"
#include "schedule/DurationText.h"
#include "schedule/Schedule.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLocation.h"
#include "synthesis/WaveImage.h"
#include "transmit/RigLink.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"
#include "transmit/Wait.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::string_view kProgram = "keyquill-beacon";

constexpr std::string_view kUsage =
    "Usage: keyquill-beacon [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--punctuation]\n"
    "                       [--keying classic|standard] [--every MINUTES | --period DURATION [--offset DURATION]\n"
    "                       [--slot DURATION]] [--count N] [--device NAME]\n"
    "                       [--ptt-type TYPE [--model ID] [--rig-file DEVICE] [--serial-speed BAUD]\n"
    "                       [--ptt-file DEVICE] [--ptt-lead MS] [--ptt-tail MS]] TEXT\n"
    "       keyquill-beacon --list-devices\n"
    "       keyquill-beacon --release-ptt [--ptt-type TYPE ...]\n"
    "Plays TEXT in Morse code through the sound card as Keyquill's beacon does, then again MINUTES after each\n"
    "transmission has ended, or on the clock, until stopped with SIGINT, SIGTERM, SIGHUP or SIGQUIT or until N\n"
    "transmissions have been made.\n"
    "\n";
constexpr std::string_view kScheduleHelp =
    "  --period DURATION\n"
    "               start a transmission every DURATION on the clock, counted from midnight UTC, 1s to 24h\n"
    "               (durations are written 10s, 5m, 1h or 1m30s)\n"
    "  --offset DURATION\n"
    "               into the period, from 0s to less than the period (default 0s): --period 5m --offset 2m\n"
    "               starts at 00:02, 00:07, 00:12... UTC\n"
    "  --slot DURATION\n"
    "               how long a transmission may take from its start, PTT tail included (default: the period);\n"
    "               one that would not end inside it is not sent\n";
constexpr std::string_view kOwnOptionsHelp =
    "  --count N    make N transmissions, then exit (default: until stopped)\n"
    "  --device NAME\n"
    "               ALSA output device, a name --list-devices shows or a card's such as plughw:1,0\n"
    "               (default: the sound output chosen in Keyquill's window, else the system default)\n"
    "  --list-devices\n"
    "               list the output devices, name and description, and exit\n"
    "  --release-ptt\n"
    "               release the PTT of the station (its PTT options, else the window's) and exit: for a\n"
    "               service manager to run whenever the beacon has ended, however it ended\n"
    "Without --punctuation or --keying the beacon sends or keys as Keyquill's window does (its File menu's\n"
    "Send Punctuation and Prosigns and Standard Keying).\n";
constexpr std::string_view kPttOptionsHeading =
    "PTT, keyed through Hamlib for each transmission (default: as set in Keyquill's window, else none; any of\n"
    "these options sets all of them, the others taking their defaults):\n";
constexpr std::string_view kReportsHelp =
    "Each transmission made is reported on standard output (the time its first tone left, UTC; TEXT as it\n"
    "sounds; its duration; on the clock, the time planned); a failed one on standard error, and the beacon tries\n"
    "again at the next start.\n"
    "Exit status: 0 stopped by a signal, or the last of N transmissions made; 1 the last of N transmissions\n"
    "failed, TEXT has nothing that sounds or is too long for its slot, another program keys the rig, the devices\n"
    "could not be listed, there was not enough memory for the sound, or the PTT settings cannot be used; 2 bad\n"
    "arguments, or a Device setting that names no sound output (nothing played).\n";

struct Request {
  options::SoundRequest sound;
  std::optional<options::WholeNumber> every;
  long count = 0;  // 0: until stopped
  std::optional<std::string> device;
  bool listDevices = false;
  bool releasePtt = false;
  // PTT as given on the command line; nothing when no PTT option is given.
  std::optional<transmit::PttSettings> ptt;
  std::optional<std::chrono::seconds> period;
  std::optional<std::chrono::seconds> offset;
  std::optional<std::chrono::seconds> slot;
};

// Reads the PTT options with Hamlib's names for them (as rigctl spells them); returns false for any other option.
bool ParsePttOption(std::string_view option, const options::NextValue& value, std::optional<transmit::PttSettings>& ptt) {
  const auto number = [&](const settings::NumberSetting& setting) {
    options::WholeNumber whole(setting);
    whole.Set(value());
    return static_cast<int>(whole.value);
  };
  const auto is = [option](const auto& setting) { return option == setting.option; };
  using namespace settings;
  if (!is(kPttType) && !is(kRigModel) && !is(kRigPort) && !is(kSerialSpeed) && !is(kPttPort) && !is(kPttLead) &&
      !is(kPttTail))
    return false;
  if (!ptt) ptt.emplace();
  if (is(kPttType)) {
    const std::string_view name = value();
    const std::optional<transmit::PttType> type = transmit::ParsePttType(name);
    if (!type) {
      throw options::UsageError{std::string(kPttType.option) + " takes " + kPttType.NameList() + "; \"" +
                                std::string(name) + "\" is none of them"};
    }
    ptt->type = *type;
  } else if (is(kRigModel)) {
    ptt->rigModel = number(kRigModel);
  } else if (is(kRigPort)) {
    ptt->rigPort = std::string(value());
  } else if (is(kSerialSpeed)) {
    ptt->serialSpeed = number(kSerialSpeed);
  } else if (is(kPttPort)) {
    ptt->pttPort = std::string(value());
  } else if (is(kPttLead)) {
    ptt->lead_ms = number(kPttLead);
  } else {
    ptt->tail_ms = number(kPttTail);
  }
  return true;
}

std::chrono::seconds Duration(std::string_view option, std::string_view text) {
  try {
    return schedule::ParseDuration(text, option);
  } catch (const schedule::ScheduleError& error) {
    throw options::UsageError{error.what()};
  }
}

// The rule the options ask for: after each transmission unless --period is given.
schedule::Rule RuleOf(const Request& request) {
  if (!request.period) {
    const long minutes = request.every ? request.every->value : settings::kInterval.fallback;
    return schedule::AfterEachTransmission{std::chrono::minutes(minutes)};
  }
  return schedule::OnTheClock{*request.period, request.offset.value_or(0s), request.slot};
}

Request ParseArguments(std::span<char*> arguments) {
  Request request;
  options::ParseArguments(arguments, request.sound, [&](std::string_view option, const options::NextValue& value) {
    if (option == settings::kInterval.option) {
      request.every.emplace(settings::kInterval);
      request.every->Set(value());
    } else if (option == "--count") {
      request.count = options::TakeCount(option, value());
    } else if (option == settings::kDevice.option) {
      request.device = std::string(value());
    } else if (option == "--list-devices") {
      request.listDevices = true;
    } else if (option == "--release-ptt") {
      request.releasePtt = true;
    } else if (option == "--period") {
      request.period = Duration(option, value());
    } else if (option == "--offset") {
      request.offset = Duration(option, value());
    } else if (option == "--slot") {
      request.slot = Duration(option, value());
    } else {
      return ParsePttOption(option, value, request.ptt);
    }
    return true;
  });
  if (request.sound.help || request.sound.version || request.listDevices) return request;
  if (!request.releasePtt) options::CheckText(request.sound);
  if (request.device && request.device->empty()) throw options::UsageError{"--device needs a device name"};
  if (request.every && request.period)
    throw options::UsageError{"--every and --period are two ways to repeat: give one of them"};
  if ((request.offset || request.slot) && !request.period)
    throw options::UsageError{"--offset and --slot go with --period"};
  try {
    schedule::CheckRule(RuleOf(request));
  } catch (const schedule::ScheduleError& error) {
    throw options::UsageError{error.what()};
  }
  if (request.ptt) {
    try {
      transmit::CheckPttSettings(*request.ptt, settings::Origin::CommandLine());
    } catch (const transmit::TransmitError& error) {
      throw options::UsageError{error.what()};
    }
  }
  return request;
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

void Warn(std::string_view warning) { std::cerr << kProgram << ": warning: " << warning << '\n'; }

// The station: --device, else the sound output chosen in the window, else the system default; the PTT options,
// else PTT as set in the window. Throws UsageError for a device name that is not one, TransmitError for PTT settings
// that cannot be used, or PlaybackError when the devices cannot be listed to check the name.
transmit::Station ChosenStation(const Request& request) {
  transmit::Station station;
  if (!request.device || !request.ptt) {
    const std::filesystem::path path = WindowSettingsPath();
    const settings::IniFile ini(path);
    const transmit::StationReading reading = transmit::ReadStation(ini);
    station = reading.station;
    if (!request.ptt) {
      std::ranges::for_each(reading.warnings, Warn);
      transmit::CheckPttSettings(station.ptt, settings::Origin::File(path));
    }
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

struct Beacon {
  std::shared_ptr<const synthesis::MemoryImage> image = {};
  std::string text = {};  // as it sounds
  transmit::Station station = {};
  schedule::Rule rule = {};
  long count = 0;  // 0: until stopped
};

std::string SecondsText(milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000);
  return text;
}

// One line for a transmission made: when its first tone left, the text, how long it lasted and, on the clock,
// when it was planned.
void ReportSent(const transmit::Report& report, const Beacon& beacon, milliseconds length) {
  const auto firstTone = report.first_tone.value_or(transmit::SystemClock::now());
  std::cout << schedule::FormatUtcTimestamp(firstTone) << "  " << beacon.text << "  " << SecondsText(length);
  if (report.planned_first_tone) {
    const auto late = std::chrono::duration_cast<milliseconds>(firstTone - *report.planned_first_tone);
    std::cout << "  planned " << schedule::FormatUtcTimestamp(*report.planned_first_tone) << ", "
              << (late.count() >= 0 ? "+" : "") << late.count() << " ms";
  }
  std::cout << std::endl;
}

// Plays the sound as the rule says, `count` times (0: until stopped). Returns the exit status.
int RunBeacon(const Beacon& beacon, transmit::Transmitter& transmitter, std::stop_token stop) {
  const audio::WaveSound sound = audio::ReadWaveImage(beacon.image->Bytes());
  const milliseconds length(static_cast<long long>(sound.FrameCount()) * 1000 / sound.frames_per_second);
  const milliseconds preparation = transmitter.Preparation(beacon.station, *beacon.image);
  const milliseconds tail(beacon.station.ptt.type == transmit::PttType::None ? 0 : beacon.station.ptt.tail_ms);
  const bool onTheClock = std::holds_alternative<schedule::OnTheClock>(beacon.rule);
  if (onTheClock && !schedule::SystemClockSynchronised()) Warn(schedule::kClockNotSynchronised);
  schedule::Schedule plan(beacon.rule);
  std::optional<schedule::TimePoint> passedOverReported;
  bool lastFailed = false;
  for (long made = 0; !stop.stop_requested() && (beacon.count == 0 || made < beacon.count); ++made) {
    // Asked again after every wait, which may oversleep (a suspended machine, a clock set forward).
    schedule::Start start;
    for (;;) {
      const schedule::Decision next = plan.Next(preparation, length + tail);
      if (const auto* overrun = std::get_if<schedule::Overrun>(&next)) {
        std::cerr << kProgram << ": " << overrun->Describe(beacon.text) << ": nothing is sent\n";
        return 1;
      }
      start = std::get<schedule::Start>(next);
      if (start.passedOver && start.passedOver->boundary != passedOverReported) {
        Warn(start.passedOver->Describe(beacon.text) + " at " + schedule::FormatUtcTime(start.passedOver->boundary) +
             ": not sent then");
        passedOverReported = start.passedOver->boundary;
      }
      if (start.prepareAt - schedule::SystemClock().Now() <= 1s) break;
      if (!transmit::WaitUntil(start.prepareAt - 1s, stop)) return 0;
    }
    if (!transmit::WaitUntil(start.prepareAt, stop)) return 0;
    const transmit::When when{onTheClock ? std::optional(start.firstToneAt) : std::nullopt};
    const transmit::Report report = transmitter.Send(beacon.station, beacon.image, when, stop);
    plan.Finished(start);
    switch (report.ending) {
      case transmit::Report::Ending::Sent:
        ReportSent(report, beacon, length);
        lastFailed = false;
        break;
      case transmit::Report::Ending::Stopped:  // a transmission cut short is not reported as made
        return 0;
      case transmit::Report::Ending::NothingToSend:
        std::cerr << kProgram << ": " << report.message << '\n';
        return 1;
      case transmit::Report::Ending::Failed:
      case transmit::Report::Ending::Busy:
        std::cerr << kProgram << ": " << report.message << '\n';
        lastFailed = true;
        break;
    }
  }
  return lastFailed && !stop.stop_requested() ? 1 : 0;
}

// Opens the station's rig, which releases PTT as it does, and lets it go. Returns the exit status.
int ReleasePtt(const transmit::Station& station, std::stop_token stop) {
  if (station.ptt.type == transmit::PttType::None) return 0;
  try {
    transmit::Transmitter({.rig_program = transmit::InstalledRigProgram()}).Open(station, stop);
  } catch (const transmit::TransmitError& error) {
    std::cerr << kProgram << ": PTT could not be released: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!process::OpenStandardDescriptors()) return 1;
  // Before any thread: every thread made from now on holds them back too, for the signals' own thread to take.
  if (!process::StopSignals::Hold()) {
    std::cerr << kProgram << ": cannot hold back the stop signals: " << std::strerror(errno) << '\n';
    return 1;
  }
  Request request;
  try {
    request = ParseArguments(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  }
  if (request.sound.version) return options::PrintVersion(kProgram);
  if (request.sound.help) {
    std::cout << kUsage << options::SoundOptionsHelp() << settings::HelpLine(settings::kInterval) << kScheduleHelp
              << kOwnOptionsHelp << options::kGeneralOptionsHelp << kPttOptionsHeading
              << settings::HelpLine(std::string(settings::kPttType.option) + " TYPE",
                                    settings::kPttType.NameList() +
                                        "\n               (NONE, or RIG for the radio's CAT command, RTS or DTR for "
                                        "a serial port's line...)")
              << settings::HelpLine(std::string(settings::kRigModel.option) + " ID", settings::kRigModel.help)
              << settings::HelpLine(std::string(settings::kRigPort.option) + " DEVICE", settings::kRigPort.help)
              << settings::HelpLine(std::string(settings::kSerialSpeed.option) + " BAUD", settings::kSerialSpeed.help)
              << settings::HelpLine(std::string(settings::kPttPort.option) + " DEVICE", settings::kPttPort.help)
              << settings::HelpLine(settings::kPttLead) << settings::HelpLine(settings::kPttTail) << "\n"
              << options::TextHelp() << kReportsHelp;
    return std::cout.flush() ? 0 : 1;
  }
  if (request.listDevices) return ListDevices();
  Beacon beacon{.rule = RuleOf(request), .count = request.count};
  try {
    beacon.station = ChosenStation(request);
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  } catch (const std::runtime_error& error) {  // PlaybackError, TransmitError
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  }

  std::stop_source stop;
  const process::StopSignals stopSignals([&stop](int) { stop.request_stop(); });
  if (request.releasePtt) return ReleasePtt(beacon.station, stop.get_token());
  options::TakeSendingChoices(request.sound, settings::ReadSendingChoices(settings::IniFile(WindowSettingsPath())));
  options::WarnOfSkippedCharacters(kProgram, request.sound);
  try {
    beacon.image = options::BuildSound(request.sound);
  } catch (const std::bad_alloc&) {
    return options::ReportNotEnoughMemory(kProgram);
  }
  beacon.text = options::SoundingText(request.sound);

  transmit::Transmitter transmitter({.rig_program = transmit::InstalledRigProgram()});
  try {
    // Opened now: a rig another program keys, or settings it cannot be opened with, end the beacon before it
    // promises anything. A rig that does not answer yet is tried again at every transmission, which says so.
    transmitter.Open(beacon.station, stop.get_token());
  } catch (const transmit::RigRefused& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  } catch (const transmit::TransmitError&) {
  }
  return RunBeacon(beacon, transmitter, stop.get_token());
}
