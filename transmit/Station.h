#pragma once

// The station: where the sound goes and how the transmitter is keyed, as the settings file, the command line or the
// Transmitter dialog give them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/Playback.h"
#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "transmit/BusyInput.h"

namespace transmit {

// How PTT is keyed, as Hamlib names the ways, in the order of settings::kPttTypeNames: none, the radio's CAT command
// (RIG), a serial port's RTS or DTR line, a CM108 sound interface's GPIO, a GPIO pin (GPIO, or GPION when active
// low), a parallel port.
enum class PttType { None, Rig, Rts, Dtr, Cm108, Gpio, GpioN, Parallel };

std::string_view PttTypeName(PttType type);  // "NONE", "RIG", "RTS"...
// Takes a name that PttTypeName gives, in any letter case; nothing for any other text.
std::optional<PttType> ParsePttType(std::string_view name);

// The highest GPIO number a pin is taken as; the kernel's numbers stay far below it.
inline constexpr int kLargestGpioPin = 65535;

// Whether a port from the settings is one Hamlib may be given: an absolute path of printable characters only, or a
// GPIO pin's number from 0 to kLargestGpioPin.
bool IsDevicePath(std::string_view text);
bool IsGpioPin(std::string_view text);

struct PttSettings {
  PttType type = PttType::None;
  int rigModel = 0;         // Hamlib's rig model number; 0: none chosen (a dummy rig where only a line is keyed)
  std::string rigPort;      // the rig's port: a device such as /dev/ttyUSB0, or host:port
  int serialSpeed = 0;      // baud; 0: the rig's default
  std::string pttPort;      // the port keyed for RTS, DTR, CM108, GPIO and PARALLEL where it is not the rig's
  int lead_ms = settings::kPttLead.fallback;  // PTT keyed this long before the first tone
  int tail_ms = settings::kPttTail.fallback;  // and released this long after the sound has been heard

  bool operator==(const PttSettings&) const = default;
};

// What keys the transmitter: the tone through the sound output (SOUND), the DTR or RTS line of a serial port,
// which the rig program keys from the sound's marks, or the rig's own keyer (RIG), given the sound's text through
// CAT, on the rig of the PTT settings' rig model and port.
enum class KeyType { Sound, Dtr, Rts, Rig };

std::string_view KeyTypeName(KeyType type);  // "SOUND", "DTR", "RTS", "RIG"
// Takes a name that KeyTypeName gives, in any letter case; nothing for any other text.
std::optional<KeyType> ParseKeyType(std::string_view name);

struct KeySettings {
  KeyType type = KeyType::Sound;
  std::string port;       // the serial port whose line keys, for DTR and RTS
  bool sidetone = false;  // with DTR, RTS or RIG, the tone through the sound output as well

  bool operator==(const KeySettings&) const = default;
};

struct Station {
  std::string device = audio::kDefaultDevice;  // the ALSA output
  PttSettings ptt;
  KeySettings key;
  BusyInputSettings busy;  // what says the channel is in use; NONE: the transmitter keys blind

  bool operator==(const Station&) const = default;
};

// A station as a settings file holds it, and what was not taken as it stands.
struct StationReading {
  Station station;
  std::vector<std::string> warnings;
};

// Device and the PTT keys of the "Keyquill" section; missing keys give the defaults, so a file without them plays
// as before with PTT off. A lead or tail outside 0 to 2000 ms, or no number, is taken as the nearer end or the
// default, with a warning naming the value and the file. Throws TransmitError, naming the key, the value and the
// file, for what cannot be used at all: a PttType that is none of the types (a transmitter the user meant to key is
// not silently left unkeyed), a RigModel or SerialSpeed that is no number in its range, a KeyType that is none of
// the types or a key line without a device path for its KeyPort; and ReadBusyInput's refusals.
StationReading ReadStation(const settings::IniFile& ini);

// Writes the PTT keys, all in one replace of the file; throws settings::WriteError as the file's writes do.
void WritePttSettings(settings::IniFile& ini, const PttSettings& ptt);
// Writes KeyType, KeyPort and Sidetone, as WritePttSettings does.
void WriteKeySettings(settings::IniFile& ini, const KeySettings& key);

// The settings that the type uses, the others at their defaults: for RIG the rig (model, port and serial speed), for
// a type that keys a line (RTS, DTR, CM108, GPIO, GPION, PARALLEL) the PTT port and no rig, Hamlib's dummy rig
// standing in (for RTS and DTR without a PTT port, the rig port is the serial port keyed), for NONE nothing; the lead
// and tail for every type that keys. Only these are checked, locked and passed on to the rig program; the others
// stay stored, for when their type is chosen again.
PttSettings PttInUse(const PttSettings& ptt);

// Throws TransmitError, naming the value as `origin` gave it, unless the settings could key a transmitter: a rig model
// for RIG; ports that are a device path or host:port (a GPIO pin number for GPIO and GPION), never text that Hamlib
// would take for something else; a port for every type that keys one, as Hamlib would otherwise fall back on a
// default port nobody chose; lead and tail in range. Whether a rig model talks through a port, and whether the
// devices exist, is found out when the rig is opened. Fields the type does not use (PttInUse) are not looked at.
void CheckPttSettings(const PttSettings& ptt, const settings::Origin& origin);

// Throws TransmitError, naming the value as `origin` gave it and the remedy, unless the key type can key with these
// settings: DTR and RTS need a device path for their port, RIG a rig model (the rig whose keyer sends).
void CheckKeySettings(const KeySettings& key, const PttSettings& ptt, const settings::Origin& origin);

// The settings that the rig program is started with for PTT and the key: PttInUse's, and with the rig's own keyer
// the rig (model, port and serial speed) whatever keys PTT.
PttSettings RigInUse(const PttSettings& ptt, const KeySettings& key);

// Whether the station's rig is driven through CAT, whose frequency and RF power Keyquill can then set: PTT or the
// key by RIG, on a rig model.
bool HasCatRig(const Station& station);

// Whether a programme's level steps are the rig's RF power: with a key line or the rig's own keyer, which send the
// transmitter no sound; keyed by the tone, the sound's own level steps the transmitter.
bool StepsRfPower(const KeySettings& key);
// The share of the transmission's RF power a level step of `level_dB` below full asks for: -10 dB a tenth.
double PowerShareOfLevel(double level_dB);

// The ports the settings key (those PttInUse keeps), each once: what one program at a time may own. Device paths as
// given.
std::vector<std::string> KeyedPorts(const PttSettings& ptt);

}  // namespace transmit
