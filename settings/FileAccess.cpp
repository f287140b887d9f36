#include "settings/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace settings {
namespace {

std::atomic<WriteStep> failingStep{WriteStep::None};

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

[[noreturn]] void Throw(int error, const char* what) {
  errno = error;
  ThrowErrno(what);
}

// Fails as the system would when a test asks for it.
void CheckInjected(WriteStep step) {
  if (failingStep.load() == step) Throw(EIO, "injected failure");
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() { return std::exchange(fd_, -1); }
  // Closing can report a write the kernel could not complete, so its result counts.
  void Close() {
    if (::close(std::exchange(fd_, -1)) != 0) ThrowErrno("close");
  }

 private:
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A write that is not to be done through what the path names: a folder, a pipe, a device or a socket.
void RequireRegular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) Throw(EISDIR, "not a regular file");
  if (!S_ISREG(status.st_mode)) Throw(EINVAL, "not a regular file");
}

// File systems that lock through a server, as NFS does, lock only a file open for writing; a file the user may not
// write can still be replaced, and is locked open for reading alone.
constexpr int kForLocking = O_RDWR;

// The regular file at `path` opened for reading (and for writing with kForLocking, where allowed), or -1 with errno
// ENOENT when there is none. A path that FollowLinks has resolved is opened with O_NOFOLLOW: a link put there since
// would be followed by nobody's rule.
int OpenRegular(const std::filesystem::path& path, int access = O_RDONLY, int follow = 0) {
  struct stat named {};
  if ((follow == O_NOFOLLOW ? ::lstat(path.c_str(), &named) : ::stat(path.c_str(), &named)) != 0) {
    if (errno == ENOENT) return -1;
    ThrowErrno("stat");
  }
  RequireRegular(named);
  // A pipe put there since the check would hold a blocking open until some writer came, for ever.
  FileDescriptor file(::open(path.c_str(), access | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0 && errno == EACCES && access != O_RDONLY) {
    file.Reset(::open(path.c_str(), O_RDONLY | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (file.get() < 0) {
    if (errno == ENOENT) return -1;
    ThrowErrno("open");
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) ThrowErrno("fstat");
  RequireRegular(opened);
  return file.Release();
}

std::string MegabytesText(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

std::string ReadFrom(int fd) {
  std::string content;
  char buffer[65536];
  for (;;) {
    if (content.size() > file::kLargestReadBytes)
      throw file::Refused(EFBIG, "it holds more than " + MegabytesText(file::kLargestReadBytes) +
                                     ", the most a settings file is read for; is it the right file?");
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("read");
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}


// Direct I/O takes a large image from memory to the disk without copying it into the page cache first: for the
// 18 MB of the longest sound that copy costs as much as building it. The memory, the length and the position in
// the file must lie on the device's block boundaries, and 4096 bytes is a multiple of every block size in use;
// an image of 2 MB or more is built on such a boundary. Settings files are far too small to gain anything.
constexpr std::size_t kDirectBlockBytes = 4096;
constexpr std::size_t kSmallestDirectWrite = std::size_t{1} << 20;

// Writes the leading whole blocks of `bytes` to the empty file `fd` with direct I/O where the memory and the file
// system allow it, and returns how many bytes that wrote. Whatever it leaves, the rest or the whole, an ordinary
// write then takes on, and reports the reason if the device itself fails.
std::size_t WriteDirect(int fd, std::string_view bytes) {
  const std::size_t blockBytes = bytes.size() / kDirectBlockBytes * kDirectBlockBytes;
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectBlockBytes != 0 || blockBytes < kSmallestDirectWrite)
    return 0;
  const int flags = ::fcntl(fd, F_GETFL);
  // A file system without direct I/O refuses the flag.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
  std::size_t written = 0;
  while (written < blockBytes) {
    const ssize_t count = ::write(fd, bytes.data() + written, blockBytes - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
    if (written % kDirectBlockBytes != 0) break;  // a short write leaves the rest off the boundaries
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) ThrowErrno("fcntl");
  return written;
}

// Temporary files are named "." + the target's name + kTemporaryMark + kRandomLength random letters and digits,
// the target's name cut short where the whole would not fit the folder's longest name.
constexpr std::string_view kTemporaryMark = ".keyquill-part-";
constexpr std::size_t kRandomLength = 8;
constexpr std::string_view kRandomLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::size_t LongestName(const std::filesystem::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

std::string TemporaryName(std::string_view target, std::size_t longestName) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t fixed = 1 + kTemporaryMark.size() + kRandomLength;
  std::size_t kept = std::min(target.size(), longestName > fixed ? longestName - fixed : 0);
  // Cut between characters, so that a UTF-8 name stays readable.
  while (kept > 0 && kept < target.size() && (static_cast<unsigned char>(target[kept]) & 0xC0) == 0x80) --kept;
  std::string name = ".";
  name.append(target.substr(0, kept)).append(kTemporaryMark);
  std::uniform_int_distribution<std::size_t> letter(0, kRandomLetters.size() - 1);
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kRandomLetters[letter(random)];
  return name;
}

bool IsTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kRandomLength;
  if (name.size() < 1 + tail || name.front() != '.') return false;
  const std::string_view end = name.substr(name.size() - tail);
  return end.starts_with(kTemporaryMark) &&
         end.substr(kTemporaryMark.size()).find_first_not_of(kRandomLetters) == std::string_view::npos;
}

// Removes the temporary file `name` in the open folder `folder` if no writer holds it: every writer locks its file
// from creation to rename, so an unlocked one was left by a writer that was killed.
void RemoveIfAbandoned(int folder, const char* name) {
  FileDescriptor file(::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A writer gives its file the target's permission bits, which may not let it be written.
  if (file.get() < 0 && errno == EACCES) {
    file.Reset(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  struct stat opened {};
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  // Since it was opened, the name may have been renamed into place and made again by another writer.
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened)) ::unlinkat(folder, name, 0);
}

// Tidying up is no part of the write: whatever it cannot do is left for the next one.
void RemoveAbandonedTemporaries(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), ::closedir);
  if (!entries) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) RemoveIfAbandoned(::dirfd(entries.get()), name.c_str());
}

// A new, empty file beside `target`, locked by this writer until it is renamed or removed again (unless Keep() is
// called, it is removed on destruction).
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    const std::size_t longestName = LongestName(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = folder / TemporaryName(target.filename().native(), longestName);
      // 0666 lets the umask decide, as for any new file the program creates.
      file_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (file_.get() < 0) {
        if (errno == EEXIST) continue;
        ThrowErrno("create temporary file");
      }
      // Locked before a byte is written. Between the creation and the lock, another writer's tidying may have
      // taken the file for an abandoned one and removed it: then another name is tried. A file system without
      // locks leaves the file to itself, which tidying then leaves alone too.
      while (::flock(file_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat created {};
      if (::fstat(file_.get(), &created) != 0) ThrowErrno("fstat");
      if (created.st_nlink == 0) continue;
      // The lock belongs to the open file, which this second descriptor keeps open after Close().
      lock_.Reset(::dup(file_.get()));
      if (lock_.get() < 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        Throw(error, "dup");
      }
      return;
    }
    Throw(EEXIST, "create temporary file");
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    file_.Reset();
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return file_.get(); }
  const std::filesystem::path& path() const { return path_; }
  void Close() { file_.Close(); }
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  FileDescriptor file_;
  FileDescriptor lock_;
  bool kept_ = false;
};

// The rename is what makes the new file the target; the folder's flush only makes that survive a power loss, so a
// folder that cannot be flushed does not undo a write that has already taken place.
void FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The kernel's may_follow_link(): a link in a sticky folder that every user may write to is followed only by its
// owner, or where the folder's owner made it.
void RequireFollowable(const std::filesystem::path& link) {
  struct stat linkStatus {};
  struct stat folderStatus {};
  const std::filesystem::path folder = link.has_parent_path() ? link.parent_path() : ".";
  if (::lstat(link.c_str(), &linkStatus) != 0) ThrowErrno("lstat");
  if (::stat(folder.c_str(), &folderStatus) != 0) ThrowErrno("stat");
  const bool shared = (folderStatus.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (!shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folderStatus.st_uid) return;
  throw file::Refused(EACCES, link.string() + " is a symbolic link of " + file::UserName(linkStatus.st_uid) + "'s in " +
                                  folder.string() + ", a folder every user may write to; it is not followed " +
                                  "(remove it, or name the file it should lead to)");
}

}  // namespace

void FailWritesAt(WriteStep step) { failingStep.store(step); }

namespace file {

Refused::Refused(int error, std::string reason)
    : std::system_error(error, std::generic_category(), reason), reason_(std::move(reason)) {}

std::string UserName(uid_t user) {
  passwd entry {};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return "user " + std::string(found->pw_name);
  return "user " + std::to_string(user);
}

std::string ReasonOf(const std::system_error& error) {
  if (const auto* refused = dynamic_cast<const Refused*>(&error)) return refused->Reason();
  return error.code().message();
}

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // The same bound as the kernel's, so a loop of links fails instead of spinning.
  for (int hops = 0; std::filesystem::is_symlink(target); ++hops) {
    if (hops == 40) Throw(ELOOP, "follow symbolic link");
    RequireFollowable(target);
    const std::filesystem::path link = std::filesystem::read_symlink(target);
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  const FileDescriptor file(OpenRegular(path));
  if (file.get() < 0) return std::nullopt;
  return ReadFrom(file.get());
}

void Update(const std::filesystem::path& path, const std::function<std::string(std::string_view)>& change) {
  const std::filesystem::path target = std::filesystem::absolute(FollowLinks(path));
  std::filesystem::create_directories(target.parent_path());
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  // The file is replaced by a rename, so the lock is on the file the path names when the lock is had: one that was
  // replaced while this update waited is opened and locked afresh.
  for (;;) {
    FileDescriptor file(OpenRegular(target, kForLocking, O_NOFOLLOW));
    bool created = false;
    if (file.get() < 0) {
      // Made empty here only to have something to lock, and removed again if this update fails.
      file.Reset(::open(target.c_str(), kForLocking | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
      if (file.get() < 0) {
        if (errno == EEXIST) continue;
        ThrowErrno("create");
      }
      created = true;
    }
    LockBefore(file.get(), deadline);
    struct stat locked {};
    struct stat named {};
    if (::fstat(file.get(), &locked) != 0) ThrowErrno("fstat");
    if (::lstat(target.c_str(), &named) != 0 || !SameFile(named, locked)) continue;
    try {
      Replace(target, change(ReadFrom(file.get())));
    } catch (...) {
      // Still the empty file made above: nobody replaces it without the lock this update holds.
      if (created) ::unlink(target.c_str());
      throw;
    }
    return;
  }
}

void LockBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) ThrowErrno("flock");
    if (std::chrono::steady_clock::now() >= deadline) Throw(ETIMEDOUT, "flock");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// WriteFile's checks of what `path` leads to, before `replace` replaces the file it names whole.
void WriteInto(const std::filesystem::path& path,
               const std::function<void(const std::filesystem::path& target)>& replace) {
  const std::filesystem::path target = std::filesystem::absolute(FollowLinks(path));
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) Throw(EISDIR, "write");
    if (!S_ISREG(existing.st_mode)) {
      // A pipe whose reader never came would hold the write for ever.
      const std::string kind = S_ISFIFO(existing.st_mode) ? "a named pipe" : "a device";
      throw Refused(ENXIO, "it is " + kind + ", not a file; only a file is written");
    }
  } else if (errno != ENOENT) {
    ThrowErrno("stat");
  }
  replace(target);
}

void ReplaceWriting(const std::filesystem::path& target, const std::function<void(int fd)>& write) {
  const std::filesystem::path absoluteTarget = std::filesystem::absolute(target);
  const std::filesystem::path folder = absoluteTarget.parent_path();
  RemoveAbandonedTemporaries(folder);

  struct stat old {};
  const bool hadFile = ::lstat(absoluteTarget.c_str(), &old) == 0;
  if (hadFile) RequireRegular(old);

  TempFile temp(absoluteTarget);
  write(temp.fd());
  if (hadFile) {
    // Only root can give the file back to another owner; for anyone else the file is theirs already. The owner
    // comes first because changing it clears set-user and set-group bits.
    if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM) ThrowErrno("fchown");
    if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) ThrowErrno("fchmod");
  }
  CheckInjected(WriteStep::Flush);
  if (::fsync(temp.fd()) != 0) ThrowErrno("fsync");
  temp.Close();
  CheckInjected(WriteStep::Rename);
  if (::rename(temp.path().c_str(), absoluteTarget.c_str()) != 0) ThrowErrno("rename");
  temp.Keep();
  FlushFolder(folder);
}

void WriteEachPiece(int fd, const Pieces& next) {
  for (std::span<const std::uint8_t> piece = next(); !piece.empty(); piece = next()) WriteAll(fd, piece);
}

}  // namespace

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  WriteInto(path, [&](const std::filesystem::path& target) { Replace(target, content); });
}

void WriteFile(const std::filesystem::path& path, const Pieces& next) {
  WriteInto(path, [&](const std::filesystem::path& target) {
    ReplaceWriting(target, [&](int fd) { WriteEachPiece(fd, next); });
  });
}

void Replace(const std::filesystem::path& target, std::string_view content) {
  ReplaceWriting(target, [&](int fd) { WriteAll(fd, content.substr(WriteDirect(fd, content))); });
}

}  // namespace file
}  // namespace settings
