// keyquill-beacon: plays a text in Morse code through the sound card and again every few minutes, or on the clock,
// as the window's beacon does, for a station with no desktop.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/beacon/Beacon.h"
#include "app/beacon/Loggers.h"
#include "app/options/ChannelOptions.h"
#include "app/options/ProgrammeOptions.h"
#include "app/options/SoundOptions.h"
#include "app/process/Diagnostics.h"
#include "app/process/FileSizeLimit.h"
#include "app/process/ServiceManager.h"
#include "app/process/StandardDescriptors.h"
#include "app/process/StopSignals.h"
#include "audio/Devices.h"
#include "audio/Playback.h"
#include "remote/Listener.h"
#include "schedule/DurationText.h"
#include "schedule/Schedule.h"
#include "schedule/ScheduleSettings.h"
#include "settings/FileAccess.h"
#include "settings/IniFile.h"
#include "settings/ProgrammeSetting.h"
#include "settings/Quoted.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLocation.h"
#include "synthesis/MessageText.h"
#include "synthesis/Programme.h"
#include "synthesis/Speed.h"
#include "transmit/BusyInput.h"
#include "transmit/RigKeyerEmitter.h"
#include "transmit/RigLink.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"

namespace {

using beacon::kProgram;

constexpr std::string_view kUsage =
    "Usage: keyquill-beacon [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--punctuation]\n"
    "                       [--keying classic|standard] [--every MINUTES | --period DURATION [--offset DURATION]\n"
    "                       [--slot DURATION]] [--count N] [--device NAME] [--log FILE] [--max-failures N]\n"
    "                       [--ptt-type TYPE [--model ID] [--rig-file DEVICE] [--serial-speed BAUD]\n"
    "                       [--ptt-file DEVICE] [--ptt-lead MS] [--ptt-tail MS]]\n"
    "                       [--key-type SOUND|DTR|RTS|RIG [--key-file DEVICE] [--sidetone]] TEXT\n"
    "       keyquill-beacon [OPTION...] --programme FILE\n"
    "       keyquill-beacon [OPTION...] --preset hf-chain CALL [--slot N]\n"
    "       keyquill-beacon [OPTION...] --preset vhf CALL LOCATOR [even|odd]\n"
    "       keyquill-beacon --config FILE [OPTION...] [TEXT]\n"
    "       keyquill-beacon [OPTION...] --listen [ADDRESS:]PORT [TEXT]\n"
    "       keyquill-beacon --list-devices\n"
    "       keyquill-beacon --release-ptt [--config FILE] [--ptt-type TYPE ...]\n"
    "Plays TEXT in Morse code, or a beacon programme, through the sound card as Keyquill's beacon does, then\n"
    "again MINUTES after each transmission has ended, or on the clock, until stopped with SIGINT, SIGTERM,\n"
    "SIGHUP, SIGQUIT or another signal that would end it (SIGUSR1, SIGALRM...) or until N transmissions have\n"
    "been made.\n"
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
constexpr std::string_view kProgrammeHelp =
    "  --programme FILE\n"
    "               send the beacon programme that FILE holds (at most 64 KiB; see the manual page for its form):\n"
    "               its messages in turn, one a transmission, chosen by the slot's number on the clock\n"
    "  --preset hf-chain CALL\n"
    "               the NCDXF/IARU HF beacon chain's programme for CALL, on the clock in its 10 s slot every\n"
    "               3 minutes; without band hops (they need a rig keyed through CAT) only the 14.100 MHz\n"
    "               transmission is sent, on the rig's frequency\n"
    "  --slot N     with --preset hf-chain, the chain slot of CALL, 1 to 18, for a call that is not in the chain\n"
    "  --preset vhf CALL LOCATOR [even|odd]\n"
    "               the IARU Region 1 VHF/UHF beacon's programme: CALL and LOCATOR at 12 wpm, then 25 s of\n"
    "               carrier, on the clock in the even minutes (the default) or the odd ones\n"
    "               A preset's schedule gives way to --every or --period.\n";
constexpr std::string_view kConfigHelp =
    "  --config FILE\n"
    "               take the message (Programme, else LastText), the sound, the sound output, PTT, the schedule,\n"
    "               the log and the loggers (Listen=1 listens on ListenAddress) from FILE, a settings file of\n"
    "               Keyquill's window (keyquill --config FILE sets one up); the options and TEXT given override\n"
    "               it. Programme holds a beacon programme's parts separated by \";\", or the absolute path of a\n"
    "               file holding them\n";
constexpr std::string_view kOwnOptionsHelp =
    "  --count N    make N transmissions, then exit (default: until stopped)\n"
    "  --device NAME\n"
    "               ALSA output device, a name --list-devices shows or a card's such as plughw:1,0\n"
    "               (default: the sound output chosen in Keyquill's window, else the system default)\n";
constexpr std::string_view kServiceOptionsHelp =
    "  --max-failures N\n"
    "               exit with status 1 after N failed transmissions in a row (default: never give up)\n"
    "  --list-devices\n"
    "               list the output devices, name and description, and exit\n"
    "  --release-ptt\n"
    "               release the PTT of the station (its PTT options, else the settings file's) and exit: for a\n"
    "               service manager to run whenever the beacon has ended, however it ended\n"
    "Without --config, the sound output, PTT, punctuation and keying that no option gives are those of Keyquill's\n"
    "window (its settings file, its File menu's Send Punctuation and Prosigns and Standard Keying).\n";
constexpr std::string_view kListenHelp =
    "  --listen [ADDRESS:]PORT\n"
    "               key what contest and logging programs send over UDP to PORT (6789 is the keyer daemon's), in\n"
    "               cwdaemon's protocol, through the same transmitter as the identification; without TEXT (nor a\n"
    "               programme), only what they send. ADDRESS is 127.0.0.1 unless given (numbers only: 0.0.0.0 or\n"
    "               [::] for every address, which lets anyone who can reach the port key the transmitter)\n";
constexpr std::string_view kPttOptionsHeading =
    "PTT, keyed through Hamlib for each transmission (default: as set in Keyquill's window, else none; any of\n"
    "these options sets all of them, the others taking their defaults):\n";
constexpr std::string_view kReportsHelp =
    "Each transmission made is reported on standard output (the time its first tone left, UTC; TEXT as it\n"
    "sounds; its duration; on the clock, the time planned); a failed one on standard error, and the beacon tries\n"
    "again at the next start. Where standard error is the systemd journal, its lines carry their priority. The\n"
    "log gets a line for every transmission (UTC time, TEXT as it sounds, duration, PTT keyed and released,\n"
    "result); a line that cannot be added is said on standard error. Run by systemd (Type=notify), the beacon\n"
    "says when it is ready, its last result and next start (systemctl status), and pings WatchdogSec's watchdog.\n"
    "Exit status: 0 stopped by a signal, or the last of N transmissions made; 1 the last of N transmissions\n"
    "failed, or --max-failures were reached, TEXT has nothing that sounds or is too long for its slot, another\n"
    "program keys the rig, the devices could not be listed, there was not enough memory (the message says for\n"
    "what), or the PTT settings cannot be used; 2 bad arguments, no message given, a --config file that cannot be\n"
    "read, a Device setting that names no sound output, or a programme that cannot be sent, the part named\n"
    "(nothing played).\n";

struct Request {
  options::SoundRequest sound;
  std::optional<std::string> programmePath;
  std::optional<options::PresetRequest> preset;
  int chainSlot = 0;  // 0: the one the HF chain gives the call
  // The --config file's Programme, its written form or a file's path.
  std::optional<std::string> settingsProgramme;
  // The preset's schedule, where no option gives one, and the message each of its turns sends.
  std::optional<schedule::Rule> presetRule;
  std::optional<synthesis::PresetSchedule> presetSchedule;
  // What of the preset is not sent, said once the programme is known to be sendable.
  std::optional<std::string> presetWarning;
  std::optional<options::WholeNumber> every;
  long count = 0;  // 0: until stopped
  std::optional<std::string> device;
  bool listDevices = false;
  bool releasePtt = false;
  // PTT as given on the command line; nothing when no PTT option is given.
  std::optional<transmit::PttSettings> ptt;
  // What keys the transmitter as the command line gives it; nothing when no key option is given.
  std::optional<transmit::KeySettings> key;
  std::optional<std::chrono::seconds> period;
  std::optional<std::chrono::seconds> offset;
  std::optional<std::chrono::seconds> slot;
  std::optional<std::filesystem::path> config;
  // The --config file's schedule, where no option gives one.
  std::optional<schedule::Rule> settingsRule;
  // The --config file's identification after activity and clear time, where no option gives them.
  std::optional<schedule::AfterActivity> settingsAfterActivity;
  std::optional<std::chrono::milliseconds> settingsClearFor;
  std::optional<std::filesystem::path> log;
  long maxFailures = 0;  // 0: never give up
  // Where loggers' datagrams are listened for; nothing without --listen.
  std::optional<remote::Endpoint> listen;
  options::ChannelRequest channel;  // the busy input's options alone, so far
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
      throw options::UsageError{std::string(kPttType.option) + " takes " + kPttType.NameList() + "; " +
                                settings::Quoted(name) + " is none of them"};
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

std::filesystem::path FilePath(std::string_view option, std::string_view text) {
  if (text.empty()) throw options::UsageError{std::string(option) + " needs a file name"};
  return std::filesystem::path(text);
}

// Whether the options give the schedule, which then replaces a settings file's.
bool ScheduleGiven(const Request& request) { return request.every || request.period; }

// The rule the options ask for: after each transmission unless --period is given; else the preset's, else the
// --config file's.
schedule::Rule RuleOf(const Request& request) {
  if (request.presetRule && !ScheduleGiven(request)) return *request.presetRule;
  if (request.settingsRule && !ScheduleGiven(request)) return *request.settingsRule;
  if (!request.period) {
    const long minutes = request.every ? request.every->value : settings::kInterval.fallback;
    return schedule::AfterEachTransmission{std::chrono::minutes(minutes)};
  }
  return schedule::OnTheClock{*request.period, request.offset.value_or(std::chrono::seconds(0)), request.slot};
}

bool IsHfChain(const Request& request) { return request.preset && request.preset->name == options::kHfChainPreset; }

Request ParseArguments(std::span<char*> givenArguments) {
  Request request;
  std::vector<char*> arguments(givenArguments.begin(), givenArguments.end());
  request.preset = options::TakePreset(arguments);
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
    } else if (option == settings::kPeriod.option) {
      request.period = Duration(option, value());
    } else if (option == settings::kOffset.option) {
      request.offset = Duration(option, value());
    } else if (option == settings::kSlot.option) {
      // A plain number is the HF chain's slot; the schedule's slot is a duration, which always has a unit.
      const std::string_view text = value();
      if (IsHfChain(request) && !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        request.chainSlot = static_cast<int>(options::TakeCount(option, text));
      else
        request.slot = Duration(option, text);
    } else if (option == "--programme") {
      request.programmePath = FilePath(option, value()).string();
    } else if (option == "--config") {
      request.config = FilePath(option, value());
    } else if (option == settings::kLog.option) {
      request.log = FilePath(option, value());
    } else if (option == "--max-failures") {
      request.maxFailures = options::TakeCount(option, value());
    } else if (option == "--listen") {
      try {
        request.listen = remote::ParseEndpoint(value());
      } catch (const remote::ListenError& error) {
        throw options::UsageError{"--listen: " + std::string(error.what())};
      }
    } else if (options::ParseChannelOption(option, value, request.channel)) {
    } else if (option == settings::kKeyType.option || option == settings::kKeyPort.option || option == "--sidetone") {
      if (!request.key) request.key.emplace();
      if (option == "--sidetone") {
        request.key->sidetone = true;
        return true;
      }
      if (option == settings::kKeyPort.option) {
        request.key->port = std::string(value());
        return true;
      }
      const std::string_view name = value();
      const std::optional<transmit::KeyType> type = transmit::ParseKeyType(name);
      if (!type) {
        throw options::UsageError{std::string(option) + " takes " + settings::kKeyType.NameList() + "; " +
                                  settings::Quoted(name) + " is none of them"};
      }
      request.key->type = *type;
    } else {
      return ParsePttOption(option, value, request.ptt);
    }
    return true;
  });
  if (request.sound.help || request.sound.version || request.listDevices) return request;
  if (request.preset && request.programmePath)
    throw options::UsageError{"--preset and --programme both given; give one"};
  const bool programmeGiven = request.preset || request.programmePath;
  if (programmeGiven && request.sound.text)
    throw options::UsageError{"a TEXT and a programme both given; put the text in the programme"};
  // With --config the message may come from the file, which is read later.
  // With --listen the message may be left out: only what loggers send is keyed then.
  if (!request.releasePtt && !programmeGiven && (!request.config || request.sound.text) &&
      (!request.listen || request.sound.text))
    options::CheckText(request.sound);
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
  if (request.key && (request.key->type == transmit::KeyType::Dtr || request.key->type == transmit::KeyType::Rts) &&
      !transmit::IsDevicePath(request.key->port)) {
    throw options::UsageError{std::string(settings::kKeyType.option) + " " +
                              std::string(transmit::KeyTypeName(request.key->type)) + " keys a serial port: give " +
                              std::string(settings::kKeyPort.option) + " DEVICE, such as /dev/ttyUSB0"};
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
    throw options::UsageError{source + " " + settings::Quoted(device) +
                              " is not the name of a sound output; --list-devices shows the names"};
}

// The window's settings file, the one the keyquill binary beside this one uses; the beacon only reads it.
std::filesystem::path WindowSettingsPath() {
  const std::filesystem::path self = settings::RunningBinary();
  return settings::SettingsPathFor(self.empty() ? std::filesystem::path() : self.parent_path() / "keyquill");
}

void Warn(std::string_view warning) { process::ReportWarning(kProgram, warning); }

// Throws UsageError unless the file that --config names can be read.
void CheckConfigReadable(const std::filesystem::path& path) {
  std::optional<std::string> content;
  try {
    content = settings::file::ReadAll(path);
  } catch (const std::system_error& error) {
    throw options::UsageError{"--config " + settings::Quoted(path.string()) +
                              " cannot be read: " + settings::file::ReasonOf(error)};
  }
  if (!content) throw options::UsageError{"--config " + settings::Quoted(path.string()) + ": no such file"};
}

// Takes the sound from the --config file where no option gives it.
void TakeSound(Request& request, const settings::IniFile& ini) {
  for (options::WholeNumber* number : {&request.sound.unit, &request.sound.tone, &request.sound.left,
                                       &request.sound.right}) {
    if (number->given) continue;
    const settings::NumberReading reading = settings::ReadNumber(ini, *number->setting);
    number->value = reading.value;
    if (reading.warning) Warn(*reading.warning);
  }
}

// Takes from the --config file what no option gives: the loggers' address where the window listens for them, the
// message (the programme, else the text), the sound, the schedule and the log. Values that were changed to be used
// are named on standard error. Throws UsageError when no message is left.
void TakeSettingsFile(Request& request, const settings::IniFile& ini) {
  if (!request.listen) {
    try {
      const remote::ListenChoice loggers = remote::ReadListenChoice(ini);
      if (loggers.on) request.listen = loggers.endpoint;
    } catch (const remote::ListenError& error) {
      throw options::UsageError{error.what()};
    }
  }
  const bool messageGiven = request.sound.text || request.preset || request.programmePath;
  if (!messageGiven) {
    const std::string programme = settings::Read(ini, settings::kProgramme);
    if (!programme.empty()) request.settingsProgramme = programme;
  }
  if (!messageGiven && !request.settingsProgramme) {
    const std::string text = settings::Read(ini, settings::kLastText);
    if (text.empty() && request.listen) return TakeSound(request, ini);
    if (text.empty()) {
      throw options::UsageError{"no TEXT given, and " + ini.FileName().string() +
                                " has no LastText: nothing is sent until one of them gives the message"};
    }
    request.sound.text = text;
    options::CheckText(request.sound,
                       "the " + std::string(settings::kLastText.key) + " setting in " + ini.FileName().string());
  }
  TakeSound(request, ini);
  if (!ScheduleGiven(request)) {
    const schedule::RuleReading reading = schedule::ReadRule(ini);
    std::ranges::for_each(reading.warnings, Warn);
    request.settingsRule = reading.rule;
  }
  if (!ScheduleGiven(request) && !request.channel.afterActivity) {
    schedule::ChannelTimingsReading timings = schedule::ReadChannelTimings(ini);
    std::ranges::for_each(timings.warnings, Warn);
    request.settingsAfterActivity = timings.afterActivity;
    request.settingsClearFor = timings.clearFor;
  }
  const std::string log = settings::Read(ini, settings::kLog);
  if (!request.log && !log.empty()) request.log = ini.FileName().parent_path() / log;
}

// The station: --device, else the settings file's sound output, else the system default; the PTT options, else PTT
// as the settings file sets it. Throws UsageError for a device name that is not one, TransmitError for PTT settings
// that cannot be used, or PlaybackError when the devices cannot be listed to check the name.
transmit::Station ChosenStation(const Request& request, const std::filesystem::path& settingsPath) {
  transmit::Station station;
  if (!request.device || !request.ptt) {
    const settings::IniFile ini(settingsPath);
    const transmit::StationReading reading = transmit::ReadStation(ini);
    station = reading.station;
    if (!request.ptt) {
      std::ranges::for_each(reading.warnings, Warn);
      transmit::CheckPttSettings(station.ptt, settings::Origin::File(settingsPath));
    }
    if (!request.device && station.device != audio::kDefaultDevice)
      CheckDevice(station.device, "the Device setting of " + settingsPath.string() + ",");
  }
  if (request.device) {
    CheckDevice(*request.device, "--device");
    station.device = *request.device;
  }
  if (request.ptt) station.ptt = *request.ptt;
  if (request.key) station.key = *request.key;
  try {
    // A key type given on the command line takes its rig from there too: --model replaces the file's.
    transmit::CheckKeySettings(station.key, station.ptt,
                               request.ptt || request.key ? settings::Origin::CommandLine()
                                                          : settings::Origin::File(settingsPath));
  } catch (const transmit::TransmitError& error) {
    throw options::UsageError{error.what()};
  }
  // The settings file's busy input, checked as the options' are where they do not replace it.
  if (!request.channel.dcdType)
    transmit::CheckBusyInputSettings(station.busy, station.ptt, settings::Origin::File(settingsPath));
  return station;
}

// The programme to send: the preset's, the --programme file's or the --config file's Programme; nothing for a
// text. A preset also gives the schedule; the HF chain, without a rig keyed through CAT to make its band hops, is
// its first band alone, with the warning of what of it is not sent. Throws ProgrammeError for a programme that
// cannot be read or made.
std::optional<synthesis::Programme> ChosenProgramme(Request& request, const std::filesystem::path& settingsPath,
                                                    const transmit::Station& station) {
  if (request.preset) {
    synthesis::Preset preset = options::PresetOf(*request.preset, request.chainSlot);
    if (IsHfChain(request) && !transmit::HasCatRig(station)) {
      request.presetWarning = synthesis::FirstBandOnlyWarning(
          preset, "band hops need a rig that Keyquill keys through CAT (--ptt-type RIG or --key-type RIG, with --model "
                  "and --rig-file)");
      preset = synthesis::OnFirstBandOnly(preset);
    }
    request.presetRule = beacon::RuleOf(preset.schedule);
    request.presetSchedule = preset.schedule;
    return preset.programme;
  }
  if (request.programmePath) return settings::ReadProgrammeFile(*request.programmePath);
  if (!request.settingsProgramme) return std::nullopt;
  return settings::ProgrammeOfSetting(*request.settingsProgramme, settingsPath);
}

// How long a transmission may last on the rule: its slot on the clock, no bound after each transmission.
std::optional<std::chrono::milliseconds> SlotOf(const schedule::Rule& rule) {
  const auto* clock = std::get_if<schedule::OnTheClock>(&rule);
  if (!clock) return std::nullopt;
  return clock->slot.value_or(clock->period);
}

std::chrono::milliseconds TailOf(const transmit::Station& station) {
  return std::chrono::milliseconds(station.ptt.type == transmit::PttType::None ? 0 : station.ptt.tail_ms);
}

// The characters of the programme's texts that will not sound, named in one warning line.
void WarnOfSkippedCharacters(const synthesis::Programme& programme, synthesis::CharacterSet characters) {
  std::string texts;
  for (const synthesis::Message& message : programme.messages) texts += options::TextsOf(message);
  const std::string skipped = synthesis::SkippedCharacterList(synthesis::FromUtf8(texts), characters);
  if (!skipped.empty()) Warn("these characters will not sound: " + skipped);
}

int ListDevices() {
  try {
    for (const audio::OutputDevice& device : audio::ListOutputDevices())
      std::cout << device.name << '\t' << device.description << '\n';
  } catch (const audio::PlaybackError& error) {
    process::ReportError(kProgram, error.what());
    return 1;
  }
  return std::cout.flush() ? 0 : 1;
}

// Opens the station's rig, which releases PTT as it does, and lets it go. Returns the exit status.
int ReleasePtt(const transmit::Station& station, std::stop_token stop) {
  if (station.ptt.type == transmit::PttType::None) return 0;
  try {
    transmit::Transmitter({.rig_program = transmit::InstalledRigProgram()}).Open(station, stop);
  } catch (const transmit::TransmitError& error) {
    process::ReportError(kProgram, "PTT could not be released: " + std::string(error.what()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!process::OpenStandardDescriptors()) return 1;
  // Before any thread: every thread made from now on holds them back too, for the signals' own thread to take.
  if (!process::StopSignals::Hold()) {
    process::ReportError(kProgram, "cannot hold back the stop signals: " + std::string(std::strerror(errno)));
    return 1;
  }
  // A log at the file size limit fails its write, which is said, instead of ending the beacon.
  if (!process::IgnoreFileSizeLimitSignal()) {
    process::ReportError(kProgram, "cannot ignore SIGXFSZ: " + std::string(std::strerror(errno)));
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
    std::cout << kUsage << kConfigHelp << kProgrammeHelp << options::SoundOptionsHelp()
              << settings::HelpLine(settings::kInterval)
              << kScheduleHelp << kOwnOptionsHelp
              << settings::HelpLine(std::string(settings::kLog.option) + " " + std::string(settings::kLog.value_name),
                                    std::string(settings::kLog.help) +
                                        "\n               (default: the Log setting of the --config file, else none)")
              << kServiceOptionsHelp << kListenHelp << options::kGeneralOptionsHelp << kPttOptionsHeading
              << settings::HelpLine(std::string(settings::kPttType.option) + " TYPE",
                                    settings::kPttType.NameList() +
                                        "\n               (NONE, or RIG for the radio's CAT command, RTS or DTR for "
                                        "a serial port's line...)")
              << settings::HelpLine(std::string(settings::kRigModel.option) + " ID", settings::kRigModel.help)
              << settings::HelpLine(std::string(settings::kRigPort.option) + " DEVICE", settings::kRigPort.help)
              << settings::HelpLine(std::string(settings::kSerialSpeed.option) + " BAUD", settings::kSerialSpeed.help)
              << settings::HelpLine(std::string(settings::kPttPort.option) + " DEVICE", settings::kPttPort.help)
              << settings::HelpLine(settings::kPttLead) << settings::HelpLine(settings::kPttTail)
              << settings::HelpLine(std::string(settings::kKeyType.option) + " TYPE",
                                    "what keys the transmitter: SOUND, the tone (the default); DTR or RTS, the line"
                                    "\n               of --key-file; RIG, the rig's own keyer through CAT on the rig of "
                                    "--model and\n               --rig-file, at the whole wpm at or above the unit's")
              << settings::HelpLine(std::string(settings::kKeyPort.option) + " DEVICE", settings::kKeyPort.help)
              << settings::HelpLine("--sidetone", "with DTR, RTS or RIG, the tone through the sound output as well")
              << "\n"
              << "Hearing the channel:\n" << options::ChannelOptionsHelp() << "\n"
              << options::TextHelp() << kReportsHelp;
    return std::cout.flush() ? 0 : 1;
  }
  if (request.listDevices) return ListDevices();

  const std::filesystem::path settingsPath = request.config.value_or(WindowSettingsPath());
  beacon::Beacon beacon{.count = request.count, .max_failures = request.maxFailures};
  try {
    if (request.config) {
      CheckConfigReadable(*request.config);
      if (!request.releasePtt) TakeSettingsFile(request, settings::IniFile(*request.config));
    }
    beacon.station = ChosenStation(request, settingsPath);
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  } catch (const std::runtime_error& error) {  // PlaybackError, TransmitError
    process::ReportError(kProgram, error.what());
    return 1;
  }
  std::optional<synthesis::Programme> programme;
  try {
    programme = ChosenProgramme(request, settingsPath, beacon.station);
  } catch (const synthesis::ProgrammeError& refusal) {
    process::ReportError(kProgram, refusal.what());
    return 2;
  }
  beacon.rule = RuleOf(request);
  beacon.log = request.log;
  try {
    options::CheckChannelRequest(request.channel, beacon.station.ptt);
    if (const std::optional<transmit::BusyInputSettings> busy = options::BusyInputOf(request.channel))
      beacon.station.busy = *busy;
    beacon.after_activity = options::AfterActivityOf(request.channel);
    if (!beacon.after_activity && !request.preset) beacon.after_activity = request.settingsAfterActivity;
    if (request.channel.clearFor)
      beacon.clear_for = *request.channel.clearFor;
    else if (request.settingsClearFor)
      beacon.clear_for = *request.settingsClearFor;
    if (beacon.after_activity && beacon.station.busy.type == transmit::DcdType::None)
      throw options::UsageError{"--after-activity needs a busy input to hear the activity: give --dcd-type (and "
                                "--dcd-file)"};
    if (beacon.after_activity && (ScheduleGiven(request) || request.preset))
      throw options::UsageError{"--after-activity is a schedule of its own: give it without --every, --period or "
                                "--preset"};
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  }

  const process::ServiceManager service;
  std::stop_source stop;
  std::optional<process::StopSignals> stopSignals;
  try {
    stopSignals.emplace([&stop, &service](int) {
      service.Stopping();
      stop.request_stop();
    });
  } catch (const std::system_error& error) {
    process::ReportError(kProgram, error.what());
    return 1;
  }
  if (request.releasePtt) return ReleasePtt(beacon.station, stop.get_token());
  options::TakeSendingChoices(request.sound, settings::ReadSendingChoices(settings::IniFile(settingsPath)));
  // With --listen and no message, the beacon keys what loggers send and nothing of its own.
  const bool loggersOnly = request.listen && !request.sound.text && !programme;
  beacon::RigSettingParts rigSettingParts;
  if (loggersOnly) {
  } else if (programme) {
    const synthesis::SoundSettings sound = options::SoundSettingsOf(request.sound);
    try {
      beacon::CheckSendable(*programme, sound, SlotOf(beacon.rule), TailOf(beacon.station), beacon.station);
    } catch (const synthesis::ProgrammeError& refusal) {
      process::ReportError(kProgram, refusal.what());
      return 2;
    } catch (const std::bad_alloc&) {
      return options::ReportNotEnoughMemory(kProgram);
    }
    if (request.presetWarning) Warn(*request.presetWarning);
    WarnOfSkippedCharacters(*programme, sound.characters);
    // The preset's turns where its schedule is kept; on a schedule of the options', the messages in turn.
    const beacon::MessageOfTurn messageOf = request.presetSchedule && !ScheduleGiven(request)
                                                ? beacon::PresetTurns(*request.presetSchedule)
                                                : beacon::InTurn(*programme);
    beacon.sends_in = [messageOf](const beacon::Turn& turn) { return messageOf(turn).has_value(); };
    rigSettingParts = beacon::RigSettingPartsOf(*programme, beacon.station.key);
    beacon.build = beacon::ProgrammeTransmissions(std::move(*programme), sound, messageOf);
  } else {
    options::WarnOfSkippedCharacters(kProgram, request.sound);
    const synthesis::KeyingShape keying = request.sound.keying.value_or(synthesis::KeyingShape::Classic);
    if (synthesis::WordsPerMinute(request.sound.unit.value, keying) > synthesis::kUsAutomaticIdentificationLimit_wpm)
      Warn(synthesis::SpeedText(request.sound.unit.value, keying));
    try {
      synthesis::Sound sound = options::BuildSound(request.sound);
      // What the rig's keyer cannot send is refused before anything is opened, as a programme that cannot be sent.
      if (beacon.station.key.type == transmit::KeyType::Rig) transmit::CheckRigKeyable(sound.timeline);
      beacon.build = beacon::FixedText(std::move(sound), options::SoundingText(request.sound));
    } catch (const std::bad_alloc&) {
      return options::ReportNotEnoughMemory(kProgram);
    } catch (const transmit::TransmitError& refusal) {
      process::ReportError(kProgram, refusal.what());
      return 2;
    }
  }

  transmit::Transmitter transmitter(
      {.rig_program = transmit::InstalledRigProgram(), .run_release_failed = [](const std::string& problem) {
         Warn("after the loggers' messages, " + problem);
       }});
  beacon::StatusLine status(service);
  // Bound before the rig is opened: a port in use ends the beacon before anything is keyed.
  std::optional<remote::Loggers> loggers;
  if (request.listen) {
    try {
      loggers.emplace(*request.listen, transmitter, beacon.station, options::SoundSettingsOf(request.sound), beacon.log,
                      beacon::LoggersReport(status));
    } catch (const remote::ListenError& error) {
      process::ReportError(kProgram, error.what());
      return 2;
    }
  }
  // A loss is said once, as it begins; the input is tried again meanwhile, and the channel counts as busy.
  transmitter.HeardChannel().ObserveLosses([](const transmit::BusyWatch::Change& change) {
    const std::string_view what = change.what == transmit::Watched::OthersPtt ? "the rig's PTT" : "the busy input";
    Warn(std::string(what) + " cannot be read, and the channel is taken as busy until it can: " + change.problem);
  });
  try {
    // Opened now: a rig another program keys, or settings it cannot be opened with, end the beacon before it
    // promises anything. A rig that does not answer yet is tried again at every transmission, which says so.
    transmitter.Open(beacon.station, stop.get_token());
    // What the programme has the rig set, asked of the opened rig before anything is keyed.
    for (const auto& [part, frequency] : {std::pair(rigSettingParts.frequency, true),
                                          std::pair(rigSettingParts.power, false)}) {
      if (!part) continue;
      try {
        transmitter.CheckRigSets(beacon.station, frequency,
                                 frequency ? std::nullopt : std::optional(rigSettingParts.lowest_power_share),
                                 stop.get_token());
      } catch (const transmit::TransmitError& refusal) {
        if (stop.get_token().stop_requested()) return 0;
        process::ReportError(kProgram, *part + refusal.what());
        return 2;
      }
    }
  } catch (const transmit::BusyInputRefused& error) {
    process::ReportError(kProgram, error.what());
    return 2;
  } catch (const transmit::RigRefused& error) {
    process::ReportError(kProgram, error.what());
    // A key port that cannot be opened is bad input, as a sound output that does not exist is.
    return beacon.station.key.type == transmit::KeyType::Sound ? 1 : 2;
  } catch (const transmit::TransmitError&) {
  }
  if (loggers) {
    std::cout << "Listening for loggers on " << loggers->Address() << std::endl;
    if (!loggers->LoopbackOnly())
      Warn("listening on " + loggers->Address() + ", not on the loopback address alone: every program that can "
           "reach the port over the network keys the transmitter");
    loggers->Start();
  }
  if (loggersOnly)
    return beacon::WaitWhileListening("Listening for loggers on " + loggers->Address(), service, status,
                                      stop.get_token());
  return beacon::RunBeacon(beacon, transmitter, service, status, stop.get_token());
}
