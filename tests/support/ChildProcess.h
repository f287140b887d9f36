#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A program run beside the test, found on PATH, with this process's environment. Its standard output goes to
// a file; its standard error to a file if one is given, else to the test's own. A child still running when the
// object goes is killed, so no test leaves one behind.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& standard_output,
               const std::filesystem::path& standard_error = {});
  // Standard output is a copy of `standard_output`, a descriptor of this process (a pipe, a terminal).
  ChildProcess(const std::vector<std::string>& arguments, int standard_output,
               const std::filesystem::path& standard_error = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Id() const { return pid_; }
  void Signal(int signal_number) const;

  // The wait status (for WIFEXITED, WEXITSTATUS...) once the child has ended, or nothing if it still runs after
  // `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

 private:
  class Redirections;
  void Start(const std::vector<std::string>& arguments, const Redirections& redirections);

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The processes that `parent` started, that run `program` (by the name /proc/PID/stat gives, at most 15
// characters) and have not ended: the rig program of a beacon, say.
std::vector<pid_t> ChildrenRunning(pid_t parent, std::string_view program);

}  // namespace testsupport
