#pragma once

#include <filesystem>

namespace settings {

// The rule behind SettingsPath() for a given binary, the one rule by which the window, the beacon and the user's
// service find the window's settings: keyquill.ini in $XDG_CONFIG_HOME/keyquill/ (~/.config/keyquill/ when that is
// unset or not absolute), wherever the binary is installed. Only a settings file that already lies beside the
// binary (its path with ".ini" for its extension), as a copy that kept its settings there has one, is used instead,
// where the user may replace it and the folder is not one of the system's program folders (/usr/bin and the like).
// An empty binary path, as when /proc is missing, goes straight to the user's folder.
std::filesystem::path SettingsPathFor(const std::filesystem::path& binary);

// The path of the program running now, or an empty path when /proc cannot tell.
std::filesystem::path RunningBinary();

}  // namespace settings
