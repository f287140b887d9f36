#include "transmit/Station.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "settings/SettingsFile.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

constexpr std::array<std::pair<PttType, std::string_view>, 8> kPttTypeNames{{
    {PttType::None, "NONE"},
    {PttType::Rig, "RIG"},
    {PttType::Rts, "RTS"},
    {PttType::Dtr, "DTR"},
    {PttType::Cm108, "CM108"},
    {PttType::Gpio, "GPIO"},
    {PttType::GpioN, "GPION"},
    {PttType::Parallel, "PARALLEL"},
}};

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// host:port, the host a name or an IPv4 address, or an IPv6 address in brackets.
bool IsHostAndPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!IsDigits(port) || error != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535)
    return false;
  if (host.front() == '[')
    return host.size() > 2 && host.back() == ']' &&
           std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  return std::ranges::all_of(host, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; });
}

// An absolute path free of anything but printable characters.
bool IsDevicePath(std::string_view text) {
  return text.size() > 1 && text.front() == '/' &&
         std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7f; });
}

}  // namespace

std::string_view PttTypeName(PttType type) {
  for (const auto& [known, name] : kPttTypeNames) {
    if (known == type) return name;
  }
  return "NONE";
}

std::optional<PttType> ParsePttType(std::string_view name) {
  for (const auto& [type, known] : kPttTypeNames) {
    if (EqualIgnoringCase(name, known)) return type;
  }
  return std::nullopt;
}

Station ReadStation(const settings::IniFile& ini) {
  using namespace settings;
  Station station;
  const std::string device = ini.ReadString(kSection, kDevice, "");
  if (!device.empty()) station.device = device;

  PttSettings& ptt = station.ptt;
  const std::string typeName = ini.ReadString(kSection, kPttType, "");
  if (!typeName.empty()) {
    const std::optional<PttType> type = ParsePttType(typeName);
    if (!type) {
      throw TransmitError("The PttType setting \"" + typeName + "\" in " + ini.FileName().string() +
                          " is none of NONE, RIG, RTS, DTR, CM108, GPIO, GPION, PARALLEL");
    }
    ptt.type = *type;
  }
  ptt.rigModel = std::max(0, ini.ReadInteger(kSection, kRigModel, 0));
  ptt.rigPort = ini.ReadString(kSection, kRigPort, "");
  ptt.serialSpeed = std::max(0, ini.ReadInteger(kSection, kSerialSpeed, 0));
  ptt.pttPort = ini.ReadString(kSection, kPttPort, "");
  ptt.lead_ms = std::clamp(ini.ReadInteger(kSection, kPttLead, kDefaultPttLead_ms), 0, kMaxPttDelay_ms);
  ptt.tail_ms = std::clamp(ini.ReadInteger(kSection, kPttTail, kDefaultPttTail_ms), 0, kMaxPttDelay_ms);
  return station;
}

void WritePttSettings(settings::IniFile& ini, const PttSettings& ptt) {
  using namespace settings;
  ini.WriteString(kSection, kPttType, PttTypeName(ptt.type));
  ini.WriteInteger(kSection, kRigModel, ptt.rigModel);
  ini.WriteString(kSection, kRigPort, ptt.rigPort);
  ini.WriteInteger(kSection, kSerialSpeed, ptt.serialSpeed);
  ini.WriteString(kSection, kPttPort, ptt.pttPort);
  ini.WriteInteger(kSection, kPttLead, ptt.lead_ms);
  ini.WriteInteger(kSection, kPttTail, ptt.tail_ms);
}

void CheckPttSettings(const PttSettings& ptt) {
  if (ptt.type == PttType::None) return;
  if (ptt.type == PttType::Rig && ptt.rigModel == 0)
    throw TransmitError("PTT through the rig (RIG) needs a rig model");
  if (ptt.rigModel < 0) throw TransmitError("The rig model " + std::to_string(ptt.rigModel) + " is not a rig model");
  if (ptt.serialSpeed < 0)
    throw TransmitError("The serial speed " + std::to_string(ptt.serialSpeed) + " is not a speed");
  if (!ptt.rigPort.empty() && !IsDevicePath(ptt.rigPort) && !IsHostAndPort(ptt.rigPort))
    throw TransmitError("The rig port \"" + ptt.rigPort + "\" is neither a device path nor host:port");
  const bool pin = ptt.type == PttType::Gpio || ptt.type == PttType::GpioN;
  if (!ptt.pttPort.empty() && !(pin ? IsDigits(ptt.pttPort) : IsDevicePath(ptt.pttPort))) {
    throw TransmitError("The PTT port \"" + ptt.pttPort + "\" is not " +
                        (pin ? "a GPIO pin number" : "a device path"));
  }
  if (ptt.lead_ms < 0 || ptt.lead_ms > kMaxPttDelay_ms || ptt.tail_ms < 0 || ptt.tail_ms > kMaxPttDelay_ms)
    throw TransmitError("PTT lead and tail times are 0 to 2000 ms");
}

}  // namespace transmit
