#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace transmit {

// One program at a time keys a port, and only a user who may key it can hold it: an flock(2) held for as long as
// this object lives, which goes with the process that holds it however it ends. A port that is a device (a serial
// port, a CM108's hidraw, a parallel port) is locked itself, on a descriptor of the device opened for reading
// alone, so that only a user who may open the device can hold its lock; Hamlib opens it again, and never locks it.
// A port that is no device (a rig's host:port, a GPIO pin) is locked by a file named after it in `folder`, which
// other users must not be able to write: a folder every user may write is refused.
class PortLocks {
 public:
  // Throws RigRefused, naming the port and the program that holds it (its name, user and process number), when
  // another program holds one of them; TransmitError when a lock cannot be made or a lock file cannot be opened.
  PortLocks(const std::filesystem::path& folder, const std::vector<std::string>& ports);
  ~PortLocks();
  PortLocks(const PortLocks&) = delete;
  PortLocks& operator=(const PortLocks&) = delete;

 private:
  void Lock(const std::filesystem::path& folder, const std::vector<std::string>& ports);

  std::vector<int> descriptors_;
};

// Whether two paths name one file (a device by two names, /dev/ttyUSB0 and /dev/serial/by-id/...): by its device and
// inode, which std::filesystem::equivalent refuses to compare for two devices.
bool SameFile(const std::string& a, const std::string& b);

// The lock file for a port that is no device: anything but letters, digits, "." and "-" spelled %XX.
std::filesystem::path LockFileFor(const std::filesystem::path& folder, const std::string& port);

}  // namespace transmit
