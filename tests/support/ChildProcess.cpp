#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// The posix_spawn functions return their error number rather than setting errno, so it is passed
// in.
void ThrowIfFailed(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

class ChildProcess::Redirections {
 public:
  Redirections() { ThrowIfFailed(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init"); }
  ~Redirections() { posix_spawn_file_actions_destroy(&actions_); }
  Redirections(const Redirections&) = delete;
  Redirections& operator=(const Redirections&) = delete;

  void Redirect(int descriptor, const std::filesystem::path& file) {
    // This only records the action; the file is opened, and emptied if it exists, when the child
    // is spawned.
    ThrowIfFailed(
        posix_spawn_file_actions_addopen(&actions_, descriptor, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
        "posix_spawn_file_actions_addopen");
  }
  void Copy(int descriptor, int from) {
    ThrowIfFailed(posix_spawn_file_actions_adddup2(&actions_, from, descriptor), "posix_spawn_file_actions_adddup2");
  }
  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& standard_output,
                           const std::filesystem::path& standard_error) {
  Redirections redirections;
  redirections.Redirect(STDOUT_FILENO, standard_output);
  if (!standard_error.empty()) redirections.Redirect(STDERR_FILENO, standard_error);
  Start(arguments, redirections);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, int standard_output,
                           const std::filesystem::path& standard_error) {
  Redirections redirections;
  redirections.Copy(STDOUT_FILENO, standard_output);
  if (!standard_error.empty()) redirections.Redirect(STDERR_FILENO, standard_error);
  Start(arguments, redirections);
}

void ChildProcess::Start(const std::vector<std::string>& arguments, const Redirections& redirections) {
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which must stay unchanged until the spawn
  // returns. The list must hold at least the program's name, and the null pointer marks its end.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ThrowIfFailed(posix_spawnp(&pid_, argv[0], redirections.Get(), nullptr, argv.data(), environ),
                ("cannot start " + arguments.front()).c_str());
}

ChildProcess::~ChildProcess() {
  if (status_) return;
  // SIGKILL cannot be caught or ignored, so the blocking wait below ends, and it reaps the child
  // so that no zombie stays.
  Signal(SIGKILL);
  int ignored = 0;
  waitpid(pid_, &ignored, 0);
}

void ChildProcess::Signal(int signal_number) const {
  if (!status_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. The child is asked before the deadline is checked, so
    // even a timeout of zero collects one that has already ended.
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      status_ = status;
    } else if (ended < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return status_;
}

std::vector<pid_t> ChildrenRunning(pid_t parent, std::string_view program) {
  std::vector<pid_t> children;
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", gone)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    // "PID (NAME) STATE PPID ...": the name may hold spaces and brackets, so it is read up to the last ')'.
    std::ifstream file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t open = stat.find(" (");
    const std::size_t close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parentOf = 0;
    if (!(rest >> state >> parentOf) || parentOf != parent || state == 'Z') continue;
    if (std::string_view(stat).substr(open + 2, close - open - 2) == program)
      children.push_back(static_cast<pid_t>(std::stol(stat.substr(0, open))));
  }
  return children;
}

}  // namespace testsupport
