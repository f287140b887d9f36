#pragma once

// What the rig program says when a port, the rig or its PTT fails: the cause, in Hamlib's and the system's words, and
// what to do about it, in one line for the status line and standard error. The same for the window and the beacon.

#include <hamlib/rig.h>

#include <string>
#include <string_view>

#include "transmit/Station.h"

namespace transmit {

// Throws TransmitError naming the port, what is wrong with it and what to do, unless `path` is a device this user
// may open, so far as can be told without opening it (which would set a serial port's lines): a port that is
// missing ("/dev/ttyUSB0: no such device: is it plugged in? ..."), that is no device, or that this user may not open
// ("/dev/ttyUSB0: permission denied: add the user to the dialout group (sudo adduser $USER dialout) and log in
// again"). A path that is not absolute (host:port, a GPIO pin) is left to Hamlib. `type`: what keys it, for where to
// look for such ports.
void CheckPort(const std::string& path, PttType type);

// The rig could not be opened (rig_open): Hamlib's result code and its words for it.
std::string RigOpenFailure(const PttSettings& ptt, const rig_caps& caps, int code, const std::string& reason);

// A PTT command failed (rig_set_ptt), `verb` being "key" or "release": "rigctld at localhost:4532 would not key PTT
// (Invalid parameter): was it started with -P RIG?"
std::string PttFailure(const PttSettings& ptt, const rig_caps& caps, int code, const std::string& reason,
                       std::string_view verb);

}  // namespace transmit
