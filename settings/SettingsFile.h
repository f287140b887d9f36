#pragma once

#include <filesystem>

namespace settings {

// The one section and its keys.
inline constexpr const char* kSection = "Keyquill";
inline constexpr const char* kTone = "Tone";
inline constexpr const char* kLeftChannel = "LeftChannel";
inline constexpr const char* kRightChannel = "RightChannel";
inline constexpr const char* kSpeed = "Speed";
inline constexpr const char* kInterval = "Interval";
inline constexpr const char* kLastText = "LastText";
// The sound output, an ALSA device name; missing means the system default.
inline constexpr const char* kDevice = "Device";
// How the transmitter is keyed (see transmit/Station.h); a missing PttType means PTT off.
inline constexpr const char* kPttType = "PttType";          // NONE, RIG, RTS, DTR, CM108, GPIO, GPION, PARALLEL
inline constexpr const char* kRigModel = "RigModel";        // Hamlib's rig model number
inline constexpr const char* kRigPort = "RigPort";          // the rig's port: a device or host:port
inline constexpr const char* kSerialSpeed = "SerialSpeed";  // baud; 0: the rig's default
inline constexpr const char* kPttPort = "PttPort";          // the port keyed where it is not the rig's
inline constexpr const char* kPttLead = "PttLead";          // milliseconds, 0 to 2000
inline constexpr const char* kPttTail = "PttTail";          // milliseconds, 0 to 2000
// Send Punctuation and Prosigns, 1 or 0; missing means 0.
inline constexpr const char* kPunctuation = "Punctuation";
// The keying, kClassicKeying or kStandardKeying; missing (or anything else) means the classic one.
inline constexpr const char* kKeying = "Keying";
inline constexpr const char* kClassicKeying = "Classic";
inline constexpr const char* kStandardKeying = "Standard";

// Defaults of a fresh installation: the right channel starts silent.
inline constexpr int kDefaultTone = 850;
inline constexpr int kDefaultLeftChannel = 30000;
inline constexpr int kDefaultRightChannel = 0;
inline constexpr int kDefaultSpeed = 80;
inline constexpr int kDefaultInterval = 30;

class IniFile;

// What the window sends and how it keys it, as its settings file holds them.
struct SendingChoices {
  bool punctuation = false;
  bool standardKeying = false;
};
SendingChoices ReadSendingChoices(const IniFile& ini);

// Where the settings live, worked out afresh on every call: the running binary's path with ".ini" for its
// extension, or, where that folder cannot be written, keyquill.ini in the user's configuration folder.
std::filesystem::path SettingsPath();

// Points SettingsPath() at a fixed file instead (an empty path goes back to the rule above).
void OverrideSettingsPath(const std::filesystem::path& path);

}  // namespace settings
