#pragma once

#include <filesystem>

namespace transmit {

// Where the rig program keeps the locks of ports that are no device (see PortLock.h): /run/keyquill, which the
// package makes for the group dialout (the users who may key a serial port), where this user may write it; else
// the user's own $XDG_RUNTIME_DIR/keyquill; else /run/keyquill, which root may make.
std::filesystem::path DefaultLockFolder();

}  // namespace transmit
