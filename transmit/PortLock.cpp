#include "transmit/PortLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "settings/FileAccess.h"
#include "transmit/Ptt.h"

namespace transmit {
namespace {

// How long a lock held by another program is waited for.
constexpr std::chrono::seconds kLockWait{3};

// Opens the lock file, made by whichever program came first and readable by every user: a lock needs only a
// descriptor, not a right to write. Where the folder is shared and sticky, a file of another user's cannot be opened
// with O_CREAT (fs.protected_regular), so it is opened as it stands first and made only when it is missing.
int OpenLockFile(const std::filesystem::path& file) {
  for (;;) {
    const int existing = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (existing >= 0 || errno != ENOENT) return existing;
    const int made = open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (made >= 0 || errno != EEXIST) {
      if (made >= 0) fchmod(made, 0644);  // whatever the umask, others must be able to open it
      return made;
    }
  }
}

}  // namespace

std::filesystem::path LockFileFor(const std::filesystem::path& folder, const std::string& port) {
  std::string name = port;
  if (!port.empty() && port.front() == '/') {
    std::error_code missing;
    const std::filesystem::path real = std::filesystem::canonical(port, missing);
    if (!missing) name = real.string();
  }
  std::string escaped = "keyquill-";
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (plain) {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    }
  }
  return folder / (escaped + ".lock");
}

PortLocks::PortLocks(const std::filesystem::path& folder, const std::vector<std::string>& ports) {
  try {
    Lock(folder, ports);
  } catch (...) {
    for (const int fd : descriptors_) close(fd);
    throw;
  }
}

void PortLocks::Lock(const std::filesystem::path& folder, const std::vector<std::string>& ports) {
  for (const std::string& port : ports) {
    const std::filesystem::path file = LockFileFor(folder, port);
    const int fd = OpenLockFile(file);
    if (fd < 0) throw TransmitError("The lock for " + port + " (" + file.string() + ") cannot be opened: " + std::strerror(errno));
    descriptors_.push_back(fd);
    // A program that has just ended leaves its rig program a moment to release PTT and let go.
    try {
      settings::file::LockBefore(fd, std::chrono::steady_clock::now() + kLockWait);
    } catch (const std::system_error& error) {
      if (error.code().value() == ETIMEDOUT)
        throw RigRefused(port + " is keyed by another Keyquill program; one program at a time may key it");
      throw TransmitError("The lock for " + port + " (" + file.string() + ") cannot be taken: " +
                          std::strerror(error.code().value()));
    }
  }
}

PortLocks::~PortLocks() {
  for (const int fd : descriptors_) close(fd);
}

}  // namespace transmit
