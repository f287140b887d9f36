#include "transmit/PortLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "settings/FileAccess.h"
#include "transmit/Ptt.h"

namespace transmit {
namespace {

// How long a lock held by another program is waited for.
constexpr std::chrono::seconds kLockWait{3};

[[noreturn]] void CannotLock(const std::string& port, const std::string& what, int error) {
  throw TransmitError("The lock for " + port + " (" + what + ") cannot be taken: " + std::strerror(error));
}

// The folder, made for this user alone where it is missing. One that every user may write would let any of them
// keep the station off the air with a lock, or with a file nobody else can open.
void RequireOwnFolder(const std::filesystem::path& folder, const std::string& port) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) CannotLock(port, folder.string(), errno);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) CannotLock(port, folder.string(), errno);
  if (!S_ISDIR(status.st_mode)) CannotLock(port, folder.string(), ENOTDIR);
  if ((status.st_mode & S_IWOTH) != 0)
    throw TransmitError("The lock for " + port + " is not kept in " + folder.string() +
                        ": every user may write to it, and so keep the station off the air; name a folder that "
                        "only those who may key the rig can write to");
}

// Opens the lock file, made by whichever program came first; a lock needs only a descriptor, not a right to write.
// The group may open it, for a folder that the users of one group share.
int OpenLockFile(const std::filesystem::path& file) {
  for (;;) {
    const int existing = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (existing >= 0 || errno != ENOENT) return existing;
    const int made = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (made >= 0 || errno != EEXIST) {
      if (made >= 0) ::fchmod(made, 0660);  // whatever the umask
      return made;
    }
  }
}

// The device itself, for reading alone and without waiting for a modem's carrier; never the controlling terminal.
int OpenDevice(const std::string& port) {
  return ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// The process that holds an flock on the file open at `fd`, from /proc/locks: "1: FLOCK ADVISORY WRITE 1234
// 08:01:5678 0 EOF", the file as its file system's major and minor numbers in hex and its inode; "->" marks a
// process that waits.
std::string Holder(int fd) {
  struct stat locked {};
  if (::fstat(fd, &locked) != 0) return {};
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(locked.st_dev), minor(locked.st_dev),
                static_cast<unsigned long long>(locked.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind >> mode >> access >> pid >> where;
    if (kind != "FLOCK" || where != file) continue;
    std::string name;
    std::ifstream(std::filesystem::path("/proc") / pid / "comm") >> name;
    struct stat process {};
    if (name.empty() || ::stat(("/proc/" + pid).c_str(), &process) != 0) return {};
    return name + " of " + settings::file::UserName(process.st_uid) + ", process " + pid;
  }
  return {};
}

[[noreturn]] void Held(const std::string& port, int fd) {
  const std::string holder = Holder(fd);
  if (holder.starts_with("keyquill-rig "))
    throw RigRefused(port + " is keyed by another Keyquill program (" + holder +
                     "); one program at a time may key it");
  throw RigRefused(port + " is held by another program" + (holder.empty() ? "" : " (" + holder + ")") +
                   "; one program at a time may key it");
}

}  // namespace

std::filesystem::path LockFileFor(const std::filesystem::path& folder, const std::string& port) {
  std::string escaped = "keyquill-";
  for (const char c : port) {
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
    for (const int fd : descriptors_) ::close(fd);
    throw;
  }
}

void PortLocks::Lock(const std::filesystem::path& folder, const std::vector<std::string>& ports) {
  for (const std::string& port : ports) {
    // A port given as a path is a device: the rig's settings are checked before any lock is taken.
    const bool device = port.starts_with('/');
    std::string what = port;
    int fd = -1;
    if (device) {
      fd = OpenDevice(port);
      if (fd < 0) throw TransmitError("The port " + port + " cannot be opened to lock it: " + std::strerror(errno));
    } else {
      RequireOwnFolder(folder, port);
      what = LockFileFor(folder, port).string();
      fd = OpenLockFile(what);
      // Not "keyed by another program": a file nobody can open holds no lock.
      if (fd < 0)
        throw TransmitError("The lock for " + port + " (" + what + ") cannot be opened: " + std::strerror(errno));
    }
    descriptors_.push_back(fd);
    // A program that has just ended leaves its rig program a moment to release PTT and let go.
    try {
      settings::file::LockBefore(fd, std::chrono::steady_clock::now() + kLockWait);
    } catch (const std::system_error& error) {
      if (error.code().value() == ETIMEDOUT) Held(port, fd);
      CannotLock(port, what, error.code().value());
    }
  }
}

PortLocks::~PortLocks() {
  for (const int fd : descriptors_) ::close(fd);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace transmit
