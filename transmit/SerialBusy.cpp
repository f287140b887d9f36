/*
 * Turns one input line of an already open serial port into a polled busy source, whose reader maps
 * the line's level to a channel state.
 */
#include "transmit/SerialBusy.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace transmit {

bool IsSerialLine(DcdType type) { return type == DcdType::Dsr || type == DcdType::Cts || type == DcdType::Cd; }

// `type` must satisfy IsSerialLine: whatever is neither Dsr nor Cts selects the CD bit.
std::unique_ptr<BusySource> SerialLineBusySource(int fd, DcdType type, std::string port) {
  const int bit = type == DcdType::Dsr ? TIOCM_DSR : type == DcdType::Cts ? TIOCM_CTS : TIOCM_CD;
  // The reader outlives this call, so it owns its copy of the port name; it never closes `fd`.
  return std::make_unique<PolledBusySource>(
      [fd, bit, type, port = std::move(port)]() -> BusySource::Reading {
        int lines = 0;
        if (ioctl(fd, TIOCMGET, &lines) != 0) {
          return {.state = ChannelState::Lost,
                  .problem = "the " + std::string(DcdTypeName(type)) + " line of " + port + " cannot be read (" +
                             std::strerror(errno) + "): check the cable and the adapter"};
        }
        // The mask ignores the other modem lines: for Cts, a raised DSR alone still gives Clear.
        return {.state = (lines & bit) != 0 ? ChannelState::Busy : ChannelState::Clear, .problem = {}};
      },
      kSerialLineReadInterval);
}

}  // namespace transmit
