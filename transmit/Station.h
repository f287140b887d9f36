#pragma once

// The station: where the sound goes and how the transmitter is keyed, as the settings file holds them.

#include <optional>
#include <string>
#include <string_view>

#include "audio/Playback.h"
#include "settings/IniFile.h"

namespace transmit {

// How PTT is keyed, as Hamlib names the ways: none, the radio's CAT command (RIG), a serial port's RTS or DTR
// line, a CM108 sound interface's GPIO, a GPIO pin (GPIO, or GPION when active low), a parallel port.
enum class PttType { None, Rig, Rts, Dtr, Cm108, Gpio, GpioN, Parallel };

std::string_view PttTypeName(PttType type);  // "NONE", "RIG", "RTS"...
// Takes a name that PttTypeName gives, in any letter case; nothing for any other text.
std::optional<PttType> ParsePttType(std::string_view name);

// The switching time a transmitter needs before its output is clean (relays, amplifier bias), and a margin for
// sound still on its way through an interface after the last sample has left the computer.
inline constexpr int kDefaultPttLead_ms = 300;
inline constexpr int kDefaultPttTail_ms = 200;
inline constexpr int kMaxPttDelay_ms = 2000;

struct PttSettings {
  PttType type = PttType::None;
  int rigModel = 0;         // Hamlib's rig model number; 0: none chosen (a dummy rig where only a line is keyed)
  std::string rigPort;      // the rig's port: a device such as /dev/ttyUSB0, or host:port; empty: Hamlib's default
  int serialSpeed = 0;      // baud; 0: the rig's default
  std::string pttPort;      // the port keyed for RTS, DTR, CM108, GPIO and PARALLEL where it is not the rig's
  int lead_ms = kDefaultPttLead_ms;  // PTT keyed this long before the sound starts
  int tail_ms = kDefaultPttTail_ms;  // and released this long after it has been heard

  bool operator==(const PttSettings&) const = default;
};

struct Station {
  std::string device = audio::kDefaultDevice;  // the ALSA output
  PttSettings ptt;
};

// Device and the PTT keys of the "Keyquill" section; missing keys give the defaults above, so a file without them
// plays as before with PTT off. Numbers are brought into range (lead and tail 0 to 2000 ms, the others not
// negative). Throws TransmitError for a PttType that is none of the names above: a transmitter the user meant to
// key is not silently left unkeyed.
Station ReadStation(const settings::IniFile& ini);

// Writes the PTT keys; throws settings::WriteError as the file's writes do.
void WritePttSettings(settings::IniFile& ini, const PttSettings& ptt);

// Throws TransmitError unless the settings could key a transmitter: a rig model for RIG, and ports that are a
// device path or host:port (a GPIO pin number for GPIO and GPION), never text that Hamlib would take for something
// else. Says nothing of whether the devices exist, which is found out when PTT is keyed.
void CheckPttSettings(const PttSettings& ptt);

}  // namespace transmit
