#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace transmit {

// One program at a time keys a port: an flock(2) on a file named after each port, in a folder that every user's
// programs share (/run/lock), held for as long as this object lives. The lock goes with the process that holds it,
// however it ends.
class PortLocks {
 public:
  // Throws RigRefused, naming the port, when another program holds one of them; TransmitError when a lock cannot
  // be made at all.
  PortLocks(const std::filesystem::path& folder, const std::vector<std::string>& ports);
  ~PortLocks();
  PortLocks(const PortLocks&) = delete;
  PortLocks& operator=(const PortLocks&) = delete;

 private:
  void Lock(const std::filesystem::path& folder, const std::vector<std::string>& ports);

  std::vector<int> descriptors_;
};

// The lock file for a port: a device by the path it resolves to, so that /dev/serial/by-id/... and /dev/ttyUSB0
// lock the same device; anything but letters, digits, "." and "-" spelled %XX.
std::filesystem::path LockFileFor(const std::filesystem::path& folder, const std::string& port);

}  // namespace transmit
