/*
 * Runs a program as a child whose standard input and output are one end of a socket pair, and
 * exchanges lines with it over the other. Say writes a line, and Next takes one from received_,
 * which keeps whatever arrived beyond it for later calls. CloseSocket gives the child end of input
 * while it still runs, so that Ended can watch it exit.
 */
#include "tests/support/RigProgram.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

RigProgram::RigProgram(const std::string& program, std::vector<std::string> arguments) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
  arguments.insert(arguments.begin(), program);
  arguments.insert(arguments.end(), {"--lock-folder", locks_.Path().string()});
  pid_ = fork();
  if (pid_ == 0) {
    // The duplicates lose the close-on-exec flag while both original ends keep it, so the program
    // does not hold the test's end open and can see it close.
    dup2(ends[1], STDIN_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the child's end closed here, read reports end of file once the child is gone.
  close(ends[1]);
  socket_ = ends[0];
}

RigProgram::~RigProgram() {
  CloseSocket();
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait does not hang on a stuck child, and it leaves no
  // zombie.
  waitpid(pid_, nullptr, 0);
}

void RigProgram::Say(const std::string& line) const {
  const std::string text = line + "\n";
  if (write(socket_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("the rig program's socket cannot be written");
}

std::string RigProgram::Next(std::chrono::milliseconds timeout) {
  for (const auto giveUp = Clock::now() + timeout;;) {
    // The buffer is searched before the clock is checked: after "A\nB\n" arrives in one read, the
    // second call returns B without polling.
    if (const std::size_t end = received_.find('\n'); end != std::string::npos) {
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
    pollfd input{socket_, POLLIN, 0};
    if (left <= 0ms || poll(&input, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[256];
    const ssize_t count = read(socket_, buffer, sizeof buffer);
    if (count <= 0) return "";
    received_.append(buffer, static_cast<std::size_t>(count));
  }
}

void RigProgram::CloseSocket() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

bool RigProgram::Ended(std::chrono::milliseconds within) const {
  for (const auto giveUp = Clock::now() + within; Clock::now() < giveUp; std::this_thread::sleep_for(10ms))
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
  return false;
}

}  // namespace testsupport
