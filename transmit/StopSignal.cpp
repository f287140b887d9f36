#include "transmit/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace transmit {
namespace {

// Playback watches the flag; the wait between transmissions wakes on the byte the handler writes into the pipe.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");
int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  stopRequested = true;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

const std::atomic<bool>& StopRequested() { return stopRequested; }

bool CatchStopSignals() {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // writes to standard output carry on; poll() still wakes
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline) {
  pollfd wake{stopPipe[0], POLLIN, 0};
  while (!stopRequested) {
    const auto left_ms =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left_ms <= 0) return true;
    poll(&wake, 1, static_cast<int>(std::min<long long>(left_ms, INT_MAX)));
  }
  return false;
}

}  // namespace transmit
