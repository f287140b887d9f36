#include "settings/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace settings {
namespace {

std::atomic<WriteStep> failingStep{WriteStep::None};

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Fails as the system would when a test asks for it.
void CheckInjected(WriteStep step) {
  if (failingStep.load() == step) {
    errno = EIO;
    ThrowErrno("injected failure");
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing can report a write the kernel could not complete, so its result counts.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno("close");
  }

 private:
  int fd_;
};

// A new, empty file beside `target` under a name no other write uses; removed again unless Keep() is called.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // A name left by a killed process with the same id is skipped over.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = ".";
      name += target.filename().string();
      name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      path_ = target.parent_path() / name;
      // 0666 lets the umask decide, as for any new file the program creates.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) ThrowErrno("create temporary file");
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void Close() { FileDescriptor(std::exchange(fd_, -1)).Close(); }
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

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

// The rename is what makes the new file the settings file; the folder's flush only makes that survive a power
// loss, so a folder that cannot be flushed does not undo a write that has already taken place.
void FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void FailWritesAt(WriteStep step) { failingStep.store(step); }

namespace file {

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno("open");
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("read");
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::filesystem::path ResolvedTarget(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // The same bound as the kernel's, so a loop of links fails instead of spinning.
  for (int hops = 0; std::filesystem::is_symlink(target); ++hops) {
    if (hops == 40) {
      errno = ELOOP;
      ThrowErrno("follow symbolic link");
    }
    const std::filesystem::path link = std::filesystem::read_symlink(target);
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

void Replace(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path absoluteTarget = std::filesystem::absolute(target);
  const std::filesystem::path folder = absoluteTarget.parent_path();
  std::filesystem::create_directories(folder);

  struct stat old {};
  const bool hadFile = ::stat(absoluteTarget.c_str(), &old) == 0;

  TempFile temp(absoluteTarget);
  WriteAll(temp.fd(), content);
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

}  // namespace file
}  // namespace settings
