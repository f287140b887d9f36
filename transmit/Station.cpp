/*
 * Turns the settings file's text into a Station and back, and decides whether its PTT and key
 * settings could key a transmitter. ReadStation fills the PTT fields first, then the key's, since
 * checking a key by RIG needs the rig model. PttInUse is the shared filter: CheckPttSettings,
 * RigInUse and KeyedPorts work on its result, so a stored value that the chosen type ignores can't
 * cause a refusal there or count as a port. The writers store the unfiltered settings. Refusals
 * are thrown as TransmitError, worded through the Origin that gave the value.
 */
#include "transmit/Station.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <string>

#include "settings/IniText.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

using settings::Capitalized;

// False for empty text. Signs are refused too, which matters to IsGpioPin, where from_chars would
// read "-5" as a valid int.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// host:port, the host a name or an IPv4 address, or an IPv6 address in brackets.
bool IsHostAndPort(std::string_view text) {
  // The last colon is the one before the port, so "[::1]:4532" splits into "[::1]" and "4532".
  // Without brackets, "::1:4532" leaves the host "::1", which the final check refuses for its
  // colons. Refusing a colon at 0 also keeps host.front() below off an empty view.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // "70000" parses and is refused by the bound; a number too large for unsigned is refused through
  // the error code, as number then stays 0.
  if (!IsDigits(port) || error != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535)
    return false;
  // More than two characters means at least one between the brackets, so "[]" is refused.
  if (host.front() == '[')
    return host.size() > 2 && host.back() == ']' &&
           std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  return std::ranges::all_of(host, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; });
}

// Decides how pttPort is read: as a pin number for these two types, as a device path for the
// others that key a line.
bool KeysAPin(PttType type) { return type == PttType::Gpio || type == PttType::GpioN; }

// A whole number from the file that cannot be pulled into a range (a rig model, a serial speed): refused when it is
// no number in the range, naming it.
int ReadExactNumber(const settings::IniFile& ini, const settings::NumberSetting& setting) {
  const std::string text = ini.ReadString(settings::kSection, setting.key, "");
  // A missing key and an empty value both give the fallback, without an error.
  if (text.empty()) return setting.fallback;
  const std::optional<int> number = settings::ini::ParseInteger(text);
  if (!number || !setting.Contains(*number)) {
    throw TransmitError(Capitalized(settings::Origin::File(ini.FileName()).Name(setting, text)) + " is not a " +
                        std::string(setting.noun) + " (" + setting.Range() + ")");
  }
  return *number;
}

}  // namespace

// A lone "/" is refused, as are spaces and control characters. The cast to unsigned char lets
// bytes from 0x80 up through, so UTF-8 names pass; as a signed char they would be negative and
// fail the comparison.
bool IsDevicePath(std::string_view text) {
  return text.size() > 1 && text.front() == '/' &&
         std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7f; });
}

// IsDigits carries the lower bound: only the upper one is compared here. Leading zeros are
// accepted, so "007" is pin 7.
bool IsGpioPin(std::string_view text) {
  int pin = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pin);
  return IsDigits(text) && error == std::errc{} && end == text.data() + text.size() && pin <= kLargestGpioPin;
}

// The enumerator's value is the index into the name table, so the enum and the table must keep the
// same order.
std::string_view KeyTypeName(KeyType type) { return settings::kKeyTypeNames.at(static_cast<std::size_t>(type)); }

std::optional<KeyType> ParseKeyType(std::string_view name) {
  const std::optional<std::size_t> index = settings::kKeyType.Find(name);
  if (!index) return std::nullopt;
  // Right only while Find's index counts in the order of the enumerators; a new type has to go in
  // the same place in both.
  return static_cast<KeyType>(*index);
}

std::string_view PttTypeName(PttType type) { return settings::kPttTypeNames.at(static_cast<std::size_t>(type)); }

std::optional<PttType> ParsePttType(std::string_view name) {
  const std::optional<std::size_t> index = settings::kPttType.Find(name);
  if (!index) return std::nullopt;
  return static_cast<PttType>(*index);
}

namespace {

// KeyType, KeyPort and Sidetone: a key type that is none of the types, or a line without a port to key, is refused
// rather than left to the tone, as a PttType is.
void ReadKeySettings(const settings::IniFile& ini, KeySettings& key) {
  const std::string typeName = ini.ReadString(settings::kSection, settings::kKeyType.key, "");
  // Without a KeyType the other two keys are not even read: the key stays at the tone, with no
  // port and no sidetone.
  if (typeName.empty()) return;
  const settings::Origin origin = settings::Origin::File(ini.FileName());
  const std::optional<KeyType> type = ParseKeyType(typeName);
  if (!type)
    throw TransmitError(Capitalized(origin.Name(settings::kKeyType, typeName)) + " is none of " +
                        settings::kKeyType.NameList());
  key.type = *type;
  key.port = settings::Read(ini, settings::kKeyPort);
  // Only 1 turns the sidetone on; any other number leaves it off.
  key.sidetone = ini.ReadInteger(settings::kSection, settings::kSidetone, 0) == 1;
}

}  // namespace

StationReading ReadStation(const settings::IniFile& ini) {
  StationReading reading;
  Station& station = reading.station;
  const std::string device = settings::Read(ini, settings::kDevice);
  // An empty Device keeps the default output that Station starts with.
  if (!device.empty()) station.device = device;

  PttSettings& ptt = station.ptt;
  const std::string typeName = ini.ReadString(settings::kSection, settings::kPttType.key, "");
  if (!typeName.empty()) {
    const std::optional<PttType> type = ParsePttType(typeName);
    if (!type) {
      throw TransmitError(Capitalized(settings::Origin::File(ini.FileName()).Name(settings::kPttType, typeName)) +
                          " is none of " + settings::kPttType.NameList());
    }
    ptt.type = *type;
  }
  // The numbers are read whatever the type, so an unusable RigModel is refused even with PTT at
  // NONE.
  ptt.rigModel = ReadExactNumber(ini, settings::kRigModel);
  ptt.rigPort = settings::Read(ini, settings::kRigPort);
  ptt.serialSpeed = ReadExactNumber(ini, settings::kSerialSpeed);
  ptt.pttPort = settings::Read(ini, settings::kPttPort);
  // Unlike the rig model and speed, a lead or tail out of range doesn't end the reading: the value
  // ReadNumber settled on is stored and its warning collected.
  for (const auto& [setting, value] : {std::pair{&settings::kPttLead, &ptt.lead_ms}, {&settings::kPttTail, &ptt.tail_ms}}) {
    const settings::NumberReading number = settings::ReadNumber(ini, *setting);
    *value = number.value;
    if (number.warning) reading.warnings.push_back(*number.warning);
  }
  ReadKeySettings(ini, station.key);
  // Takes ptt as stored, not as PttInUse filters it: a key by RIG may use a rig model while PTT is
  // keyed by RTS. CheckPttSettings is not called in this function.
  CheckKeySettings(station.key, ptt, settings::Origin::File(ini.FileName()));
  station.busy = ReadBusyInput(ini);
  return reading;
}

// Writes the fields the type does not use as well, so that they are there when the user switches
// back.
void WritePttSettings(settings::IniFile& ini, const PttSettings& ptt) {
  ini.WriteTogether([&] {
    ini.WriteString(settings::kSection, settings::kPttType.key, PttTypeName(ptt.type));
    settings::Write(ini, settings::kRigModel, ptt.rigModel);
    settings::Write(ini, settings::kRigPort, ptt.rigPort);
    settings::Write(ini, settings::kSerialSpeed, ptt.serialSpeed);
    settings::Write(ini, settings::kPttPort, ptt.pttPort);
    settings::Write(ini, settings::kPttLead, ptt.lead_ms);
    settings::Write(ini, settings::kPttTail, ptt.tail_ms);
  });
}

void WriteKeySettings(settings::IniFile& ini, const KeySettings& key) {
  ini.WriteTogether([&] {
    ini.WriteString(settings::kSection, settings::kKeyType.key, KeyTypeName(key.type));
    settings::Write(ini, settings::kKeyPort, key.port);
    ini.WriteInteger(settings::kSection, settings::kSidetone, key.sidetone ? 1 : 0);
  });
}

PttSettings PttInUse(const PttSettings& ptt) {
  PttSettings used;
  used.type = ptt.type;
  // With NONE even the lead and tail stay at their defaults, so stored ones out of range are no
  // obstacle.
  if (ptt.type == PttType::None) return used;
  used.lead_ms = ptt.lead_ms;
  used.tail_ms = ptt.tail_ms;
  if (ptt.type == PttType::Rig) {
    used.rigModel = ptt.rigModel;
    used.rigPort = ptt.rigPort;
    used.serialSpeed = ptt.serialSpeed;
    return used;
  }
  // RTS with no pttPort and a rigPort of "/dev/ttyUSB0" comes out with that path as pttPort and an
  // empty rigPort. Filtering the result again changes nothing.
  const bool rigPortKeyed = (ptt.type == PttType::Rts || ptt.type == PttType::Dtr) && ptt.pttPort.empty();
  used.pttPort = rigPortKeyed ? ptt.rigPort : ptt.pttPort;
  return used;
}

void CheckPttSettings(const PttSettings& given, const settings::Origin& origin) {
  const auto refuse = [](const std::string& message) { throw TransmitError(Capitalized(message)); };
  // From here on a rigPort is present only for RIG and a pttPort only for types that key a line.
  const PttSettings ptt = PttInUse(given);
  // RTS or DTR keying the rig port: the port is named as it was given.
  const settings::TextSetting& keyedPort =
      ptt.type != PttType::Rig && given.pttPort.empty() ? settings::kRigPort : settings::kPttPort;
  for (const auto* setting : {&settings::kPttLead, &settings::kPttTail}) {
    const int value = setting == &settings::kPttLead ? ptt.lead_ms : ptt.tail_ms;
    if (!setting->Contains(value))
      refuse(origin.Name(*setting, std::to_string(value)) + " is out of range: " + setting->Range());
  }
  if (!settings::kRigModel.Contains(ptt.rigModel))
    refuse(origin.Name(settings::kRigModel, std::to_string(ptt.rigModel)) + " is not a rig model number");
  if (!settings::kSerialSpeed.Contains(ptt.serialSpeed))
    refuse(origin.Name(settings::kSerialSpeed, std::to_string(ptt.serialSpeed)) + " is out of range: " +
           settings::kSerialSpeed.Range());
  // An empty rig port passes, for RIG too: a rig model is all that type must have.
  if (!ptt.rigPort.empty() && !IsDevicePath(ptt.rigPort) && !IsHostAndPort(ptt.rigPort))
    refuse(origin.Name(settings::kRigPort, ptt.rigPort) + " is neither a device path nor host:port");
  const bool pin = KeysAPin(ptt.type);
  if (!ptt.pttPort.empty() && !(pin ? IsGpioPin(ptt.pttPort) : IsDevicePath(ptt.pttPort))) {
    refuse(origin.Name(keyedPort, ptt.pttPort) + " is not " +
           (pin ? "a GPIO pin number (0 to " + std::to_string(kLargestGpioPin) + ")" : std::string("a device path")));
  }

  const std::string type = "PTT by " + std::string(PttTypeName(ptt.type));
  // The format checks above let empty ports through; here each type refuses the absence of what it
  // needs.
  switch (ptt.type) {
    case PttType::None:
      return;
    case PttType::Rig:
      if (ptt.rigModel == 0) refuse(type + " needs " + origin.Missing(settings::kRigModel));
      return;
    case PttType::Rts:
    case PttType::Dtr:
      // Empty here means that neither a PTT port nor a rig port was given, as PttInUse has already
      // put the rig port in its place.
      if (ptt.pttPort.empty())
        refuse(type + " needs " + origin.Missing(settings::kPttPort) + ": the serial port whose line is keyed");
      return;
    case PttType::Cm108:
    case PttType::Parallel:
      if (ptt.pttPort.empty()) refuse(type + " needs " + origin.Missing(settings::kPttPort) + ": the device keyed");
      return;
    case PttType::Gpio:
    case PttType::GpioN:
      if (ptt.pttPort.empty()) refuse(type + " needs " + origin.Missing(settings::kPttPort) + ": the pin's number");
      return;
  }
}

void CheckKeySettings(const KeySettings& key, const PttSettings& ptt, const settings::Origin& origin) {
  const std::string keyedBy = "Keying by " + std::string(KeyTypeName(key.type));
  switch (key.type) {
    case KeyType::Sound:
      return;
    case KeyType::Dtr:
    case KeyType::Rts:
      // Refuses an empty port as well, since IsDevicePath does.
      if (!IsDevicePath(key.port))
        throw TransmitError(Capitalized(origin.Name(settings::kKeyPort, key.port)) + " is no serial port to key " +
                            std::string(KeyTypeName(key.type)) + " with: give a device such as /dev/ttyUSB0");
      return;
    case KeyType::Rig:
      if (ptt.rigModel == 0)
        throw TransmitError(keyedBy + " needs " + origin.Missing(settings::kRigModel) +
                            ": the rig whose keyer sends (2 reaches a running rigctld)");
      return;
  }
}

bool HasCatRig(const Station& station) {
  // A rig model left stored while PTT is by RTS and the key by tone does not count: one of the two
  // must be by RIG.
  return (station.ptt.type == PttType::Rig || station.key.type == KeyType::Rig) && station.ptt.rigModel != 0;
}

bool StepsRfPower(const KeySettings& key) { return key.type != KeyType::Sound; }

// Divides by 10, not 20, because the share is of power, not amplitude: 0 dB gives 1, -3 dB about
// 0.5, -20 dB 0.01.
double PowerShareOfLevel(double level_dB) { return std::pow(10.0, level_dB / 10); }

PttSettings RigInUse(const PttSettings& ptt, const KeySettings& key) {
  PttSettings used = PttInUse(ptt);
  // Puts back the rig that PttInUse drops when PTT is at NONE or keys a line; the lead, tail and
  // pttPort stay as filtered.
  if (key.type == KeyType::Rig) {
    used.rigModel = ptt.rigModel;
    used.rigPort = ptt.rigPort;
    used.serialSpeed = ptt.serialSpeed;
  }
  return used;
}

std::vector<std::string> KeyedPorts(const PttSettings& given) {
  const PttSettings ptt = PttInUse(given);
  std::vector<std::string> ports;
  if (ptt.type == PttType::None) return ports;
  if (!ptt.rigPort.empty()) ports.push_back(ptt.rigPort);
  // The prefix keeps a pin apart from device paths: pin 17 is listed as "gpio17". Empty ports are
  // not listed, so RIG without a port gives an empty list.
  if (!ptt.pttPort.empty()) ports.push_back(KeysAPin(ptt.type) ? "gpio" + ptt.pttPort : ptt.pttPort);
  std::ranges::sort(ports);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace transmit
