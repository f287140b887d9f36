#pragma once

#include <memory>
#include <string>

#include "transmit/BusyInput.h"

namespace transmit {

// How often a serial port's input line is read: twice in the 20 ms of kBusyReadInterval, at the cost of one ioctl.
inline constexpr std::chrono::milliseconds kSerialLineReadInterval{10};

// Whether `type` is a serial port's input line (DSR, CTS or CD).
bool IsSerialLine(DcdType type);

// The busy input on a serial port's input line, read with TIOCMGET on `fd`, a descriptor of `port` that another part
// of the rig program holds open for longer than the source lives: the key line's, Hamlib's PTT or rig port, or the
// busy input's own. A failed read (EIO or ENXIO of an adapter pulled out) is lost and tried again at the next.
std::unique_ptr<BusySource> SerialLineBusySource(int fd, DcdType type, std::string port);

}  // namespace transmit
