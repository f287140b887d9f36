#pragma once

// Every setting of the "Keyquill" section, once: its key, its range and default, its unit, the command-line option
// that sets it and the words that describe it. The dialogs take their limits from here, the settings readers their
// defaults and ranges, the command-line parsers their options and ranges, and --help its lines.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace settings {

class IniFile;

inline constexpr std::string_view kSection = "Keyquill";

// A whole number with a range.
struct NumberSetting {
  std::string_view key = {};
  std::string_view noun = {};  // what it is, for messages: "PTT lead"
  int minimum = 0;
  int maximum = 0;
  int fallback = 0;                 // the default, when the key is missing
  std::string_view unit = {};        // in words, plural: "hertz", "milliseconds"
  std::string_view option = {};      // the command-line option that sets it, if any
  std::string_view value_name = {};  // the option's value in --help: "HZ"
  std::string_view help = {};        // one line for --help and the dialogs, without the range: "tone frequency"

  bool Contains(long value) const { return value >= minimum && value <= maximum; }
  // "500 to 1200 hertz"
  std::string Range() const;
};

// A text, perhaps with a limit.
struct TextSetting {
  std::string_view key = {};
  std::string_view noun = {};
  std::string_view option = {};
  std::string_view value_name = {};
  std::string_view help = {};
  std::size_t max_characters = 0;  // 0: no limit but the file's
};

// One of a few names, matched regardless of letter case; the first is the default.
struct ChoiceSetting {
  std::string_view key = {};
  std::string_view noun = {};
  std::span<const std::string_view> names = {};
  std::string_view option = {};

  std::optional<std::size_t> Find(std::string_view name) const;
  // "NONE, RIG, RTS or DTR"
  std::string NameList() const;
};

// A duration in whole seconds, written as the schedule writes durations ("10m", "1m30s"); read by schedule/.
struct DurationSetting {
  std::string_view key = {};
  std::string_view noun = {};
  int minimum_s = 0;
  int maximum_s = 0;
  std::optional<int> fallback_s = {};  // nothing: no default (the setting is left out)
  std::string_view option = {};
};

// A duration to the tenth of a second, for the channel's timings, which go below a second: written as the schedule
// writes durations, the seconds with a decimal where needed ("2s", "0.5s", "1m30s"); read by schedule/. The limits
// are kept in milliseconds.
struct FineDurationSetting {
  std::string_view key = {};
  std::string_view noun = {};
  int minimum_ms = 0;
  int maximum_ms = 0;
  int fallback_ms = 0;  // the default, when the key is missing
  std::string_view option = {};
  std::string_view help = {};  // for --help and the dialogs, without the range
};

// What the Configure dialog holds. Defaults of a fresh installation: the right channel starts silent.
inline constexpr NumberSetting kTone{.key = "Tone", .noun = "tone", .minimum = 500, .maximum = 1200,
                                     .fallback = 850, .unit = "hertz", .option = "--tone", .value_name = "HZ",
                                     .help = "tone frequency"};
inline constexpr NumberSetting kLeftChannel{.key = "LeftChannel", .noun = "left volume", .minimum = 0,
                                            .maximum = 32767, .fallback = 30000, .unit = "sample steps",
                                            .option = "--left", .value_name = "VOL",
                                            .help = "left channel volume"};
inline constexpr NumberSetting kRightChannel{.key = "RightChannel", .noun = "right volume", .minimum = 0,
                                             .maximum = 32767, .fallback = 0, .unit = "sample steps",
                                             .option = "--right", .value_name = "VOL",
                                             .help = "right channel volume"};
inline constexpr NumberSetting kSpeed{.key = "Speed", .noun = "unit", .minimum = 55, .maximum = 110, .fallback = 80,
                                      .unit = "milliseconds", .option = "--unit", .value_name = "MS",
                                      .help = "length of one Morse unit"};
inline constexpr NumberSetting kInterval{.key = "Interval", .noun = "interval", .minimum = 1, .maximum = 180,
                                         .fallback = 30, .unit = "minutes", .option = "--every",
                                         .value_name = "MINUTES", .help = "pause after each transmission"};

// The message: as many characters as the main window's text box takes (a UTF-8 character counts one).
inline constexpr TextSetting kLastText{.key = "LastText", .noun = "message", .value_name = "TEXT",
                                       .help = "the message", .max_characters = 40};
// The beacon programme, sent instead of LastText where it is set: its written form in one value, the parts
// separated by ";", or the absolute path of a file holding it.
inline constexpr TextSetting kProgramme{.key = "Programme", .noun = "beacon programme", .value_name = "PROGRAMME",
                                        .help = "the beacon programme"};
// The sound output, an ALSA device name; missing means the system default.
inline constexpr TextSetting kDevice{.key = "Device", .noun = "sound output", .option = "--device",
                                     .value_name = "NAME", .help = "ALSA output device"};

// The transmission log, a CSV file that gets a line for each transmission; missing or empty means none. A relative
// path is taken from the settings file's folder.
inline constexpr TextSetting kLog{.key = "Log", .noun = "transmission log", .option = "--log", .value_name = "FILE",
                                  .help = "add a line for each transmission to the CSV file FILE"};

// Send Punctuation and Prosigns, 1 or 0; missing means 0.
inline constexpr std::string_view kPunctuation = "Punctuation";
// How the key is worked; missing (or anything else) means the classic keying.
inline constexpr std::array<std::string_view, 2> kKeyingNames{"Classic", "Standard"};
inline constexpr ChoiceSetting kKeying{.key = "Keying", .noun = "keying", .names = kKeyingNames, .option = "--keying"};

// How the transmitter is keyed, as Hamlib names the ways (transmit/Station.h); a missing PttType means PTT off.
inline constexpr std::array<std::string_view, 8> kPttTypeNames{"NONE", "RIG",  "RTS",   "DTR",
                                                               "CM108", "GPIO", "GPION", "PARALLEL"};
inline constexpr ChoiceSetting kPttType{.key = "PttType", .noun = "PTT type", .names = kPttTypeNames,
                                        .option = "--ptt-type"};
// What keys the transmitter (transmit/Station.h): the tone through the sound output, a serial port's line, or the
// rig's own keyer; a missing KeyType means SOUND.
inline constexpr std::array<std::string_view, 4> kKeyTypeNames{"SOUND", "DTR", "RTS", "RIG"};
inline constexpr ChoiceSetting kKeyType{.key = "KeyType", .noun = "key type", .names = kKeyTypeNames,
                                        .option = "--key-type"};
inline constexpr TextSetting kKeyPort{.key = "KeyPort", .noun = "key port", .option = "--key-file",
                                      .value_name = "DEVICE", .help = "the serial port whose DTR or RTS line keys"};
// 1: where something other than the sound keys, the tone through the sound output as well; missing means 0.
inline constexpr std::string_view kSidetone = "Sidetone";
// 0: no rig chosen (a dummy rig where only a line is keyed).
inline constexpr NumberSetting kRigModel{.key = "RigModel", .noun = "rig model", .minimum = 0, .maximum = 999999,
                                         .fallback = 0, .option = "--model", .value_name = "ID",
                                         .help = "Hamlib rig model number (rigctl --list); 2 reaches a running "
                                                 "rigctld"};
inline constexpr TextSetting kRigPort{.key = "RigPort", .noun = "rig port", .option = "--rig-file",
                                      .value_name = "DEVICE",
                                      .help = "the rig's port, a serial device or HOST:PORT for rigctld"};
// 0: the rig's own default.
inline constexpr NumberSetting kSerialSpeed{.key = "SerialSpeed", .noun = "serial speed", .minimum = 0,
                                            .maximum = 4000000, .fallback = 0, .unit = "baud",
                                            .option = "--serial-speed", .value_name = "BAUD",
                                            .help = "the rig's serial speed (default: the rig's own)"};
inline constexpr TextSetting kPttPort{.key = "PttPort", .noun = "PTT port", .option = "--ptt-file",
                                      .value_name = "DEVICE",
                                      .help = "the port keyed by RTS, DTR, CM108 or PARALLEL where it is not the "
                                              "rig's; for GPIO the pin"};
// The switching time a transmitter needs before its output is clean (relays, amplifier bias), and a margin for
// sound still on its way through an interface after the last sample has left the computer.
inline constexpr NumberSetting kPttLead{.key = "PttLead", .noun = "PTT lead", .minimum = 0, .maximum = 2000,
                                        .fallback = 300, .unit = "milliseconds", .option = "--ptt-lead",
                                        .value_name = "MS", .help = "PTT keyed this long before the first tone"};
inline constexpr NumberSetting kPttTail{.key = "PttTail", .noun = "PTT tail", .minimum = 0, .maximum = 2000,
                                        .fallback = 200, .unit = "milliseconds", .option = "--ptt-tail",
                                        .value_name = "MS", .help = "PTT held this long after the sound"};

// Where a value came from, so that a message names it as the user gave it.
class Origin {
 public:
  static Origin CommandLine() { return Origin(Kind::CommandLine, {}); }
  static Origin Dialog() { return Origin(Kind::Dialog, {}); }
  static Origin File(std::filesystem::path path) { return Origin(Kind::File, std::move(path)); }

  // `--rig-file "x"`, `the RigPort setting "x" in /home/op/keyquill.ini`, `the rig port "x"`.
  std::string Name(const NumberSetting& setting, std::string_view value) const;
  std::string Name(const TextSetting& setting, std::string_view value) const;
  std::string Name(const ChoiceSetting& setting, std::string_view value) const;
  std::string Name(const DurationSetting& setting, std::string_view value) const;
  std::string Name(const FineDurationSetting& setting, std::string_view value) const;
  // The same without a value, for one that is missing: `--model`, `a RigModel setting in ...`, `a rig model`.
  std::string Missing(const NumberSetting& setting) const;
  std::string Missing(const TextSetting& setting) const;

 private:
  enum class Kind { CommandLine, Dialog, File };
  Origin(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}
  std::string Name(std::string_view key, std::string_view noun, std::string_view option, std::string_view value) const;
  std::string Missing(std::string_view key, std::string_view noun, std::string_view option) const;

  Kind kind_;
  std::filesystem::path path_;
};

// The text with its first letter in upper case, to begin a sentence with a name.
std::string Capitalized(std::string text);

// Reads and writes of the "Keyquill" section by the table. A number is read by the integer rules of the file
// (IniFile::ReadInteger), the default for a missing key or anything else; a text is empty when missing.
int Read(const IniFile& ini, const NumberSetting& setting);
std::string Read(const IniFile& ini, const TextSetting& setting);
void Write(IniFile& ini, const NumberSetting& setting, int value);
void Write(IniFile& ini, const TextSetting& setting, std::string_view value);

// When a transmission starts: the interval after each transmission has ended (Interval, above), or on the clock, a
// period counted from UTC midnight with an offset into it and a slot that the transmission must end in. A missing
// Schedule is after each transmission, as it has always been.
inline constexpr std::array<std::string_view, 2> kScheduleNames{"AfterEachTransmission", "OnTheClock"};
inline constexpr ChoiceSetting kSchedule{.key = "Schedule", .noun = "schedule", .names = kScheduleNames};
inline constexpr DurationSetting kPeriod{.key = "Period", .noun = "period", .minimum_s = 1, .maximum_s = 24 * 3600,
                                         .fallback_s = 600, .option = "--period"};
// Into the period, less than it.
inline constexpr DurationSetting kOffset{.key = "Offset", .noun = "offset", .minimum_s = 0, .maximum_s = 24 * 3600 - 1,
                                         .fallback_s = 0, .option = "--offset"};
// How long a transmission may take from its start, PTT tail included; missing means the period.
inline constexpr DurationSetting kSlot{.key = "Slot", .noun = "slot", .minimum_s = 1, .maximum_s = 24 * 3600,
                                       .option = "--slot"};

// Identification after activity (a busy input, or the rig keyed by someone else), as 47 CFR 97.119(a) asks: at the
// end of each communication and at least every AfterActivity during one, never while the station is idle. Missing
// AfterActivity: the schedule above, as it has always been. The clear time applies to every schedule with a busy
// input.
inline constexpr FineDurationSetting kAfterActivity{
    .key = "AfterActivity", .noun = "time after activity", .minimum_ms = 30'000, .maximum_ms = 3'600'000,
    .fallback_ms = 600'000, .option = "--after-activity",
    .help = "identify after each communication and at least DURATION into one"};
inline constexpr FineDurationSetting kQuiet{.key = "Quiet", .noun = "quiet time", .minimum_ms = 1000,
                                            .maximum_ms = 600'000, .fallback_ms = 5000, .option = "--quiet",
                                            .help = "activity stopped this long ends a communication"};
inline constexpr FineDurationSetting kClearFor{.key = "ClearFor", .noun = "clear time", .minimum_ms = 500,
                                               .maximum_ms = 60'000, .fallback_ms = 2000, .option = "--clear-for",
                                               .help = "the channel clear this long before keying"};
inline constexpr FineDurationSetting kMinSpacing{.key = "MinSpacing", .noun = "least spacing", .minimum_ms = 10'000,
                                                 .maximum_ms = 3'600'000, .fallback_ms = 60'000,
                                                 .option = "--min-spacing",
                                                 .help = "the least time between two identifications"};
// 1: at the latest moment wait for the channel's first clear moment instead of sending over it; missing means 0.
inline constexpr std::string_view kYield = "Yield";
inline constexpr std::string_view kYieldOption = "--yield";

// The busy input, as Hamlib names the DCD types (rigctl --dcd-type), and a named pipe that other programs write
// (transmit/BusyInput.h); a missing DcdType means none.
inline constexpr std::array<std::string_view, 10> kDcdTypeNames{"NONE", "RIG",   "DSR",  "CTS",      "CD",
                                                                "CM108", "GPIO", "GPION", "PARALLEL", "PIPE"};
inline constexpr ChoiceSetting kDcdType{.key = "DcdType", .noun = "DCD type", .names = kDcdTypeNames,
                                        .option = "--dcd-type"};
inline constexpr TextSetting kDcdPort{.key = "DcdPort", .noun = "DCD port", .option = "--dcd-file",
                                      .value_name = "DEVICE",
                                      .help = "the busy input's port: serial device (DSR, CTS, CD), hidraw (CM108), "
                                              "pin (GPIO), pipe (PIPE)"};

// Keying for loggers (remote/Loggers.h), a choice of the window's: 1 listens for their datagrams on ListenAddress,
// "[ADDRESS:]PORT" (missing: 127.0.0.1 and the port loggers use); missing means 0.
inline constexpr std::string_view kListen = "Listen";
inline constexpr TextSetting kListenAddress{.key = "ListenAddress", .noun = "loggers' address", .option = "--listen",
                                            .value_name = "[ADDRESS:]PORT",
                                            .help = "where loggers' datagrams are listened for"};

// A number as a settings file holds it, with a warning when the file's text could not be taken as it stands.
struct NumberReading {
  int value;
  std::optional<std::string> warning;
};

// The setting's value from the "Keyquill" section: the default when the key is missing; a number outside the range
// pulled to the nearer end, and text that is no whole number replaced by the default, each with a warning that
// names the key, the text, the file and the value taken instead.
NumberReading ReadNumber(const IniFile& ini, const NumberSetting& setting);

// The --help line of an option: "  --tone HZ    tone frequency, 500 to 1200 hertz (default 850)", its description
// in a column of 15 (on a line of its own where the option is longer), ending in a newline.
std::string HelpLine(const NumberSetting& setting);
std::string HelpLine(std::string_view option_and_value, std::string_view description);

}  // namespace settings
