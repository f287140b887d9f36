#pragma once

#include <filesystem>

namespace settings {

// The rule behind SettingsPath() for a given binary: the binary's path with ".ini" for its extension when its
// folder can take the file and is not one of the system's program folders (/usr/bin and the like), else keyquill.ini in $XDG_CONFIG_HOME/keyquill/ (~/.config/keyquill/ when that is unset
// or not absolute). An empty binary path, as when /proc is missing, goes straight to the user's folder.
std::filesystem::path SettingsPathFor(const std::filesystem::path& binary);

// The path of the program running now, or an empty path when /proc cannot tell.
std::filesystem::path RunningBinary();

}  // namespace settings
