#pragma once

// Header only, for the settings tests too, which link nothing of the other tests' support.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// Counts the times a file is replaced by a rename, as the settings file is written, from construction on: the renames
// in its folder of files by other names, which nothing but the replaces makes in a test's folder. (The kernel merges
// a rename onto the file with the one before it while neither has been read; the names renamed from differ.)
class ReplaceCounter {
 public:
  explicit ReplaceCounter(const std::filesystem::path& file)
      : name_(file.filename().string()), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_FROM) < 0)
      throw std::system_error(errno, std::generic_category(), "inotify");
  }
  ~ReplaceCounter() { close(fd_); }
  ReplaceCounter(const ReplaceCounter&) = delete;
  ReplaceCounter& operator=(const ReplaceCounter&) = delete;

  // The replaces so far: the kernel queues each one as the rename returns.
  int Count() {
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ != event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_;
  int count_ = 0;
};

}  // namespace testsupport
