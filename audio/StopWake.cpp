/*
 * Turns a stop request into a readable eventfd that poll() can watch beside another descriptor.
 * The stop callback writes to it and nothing here reads it back, so it stays readable. Both waits
 * measure against a fixed deadline, so an interrupted poll() doesn't lengthen them.
 */
#include "audio/StopWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

namespace audio {
namespace {

// poll()'s timeout, in whole milliseconds rounded up so that a wait never ends before its deadline.
int TimeoutUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The floor of 0 matters because poll() takes a negative timeout as endless; 0.2 ms left arrives
  // here as 1.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
}

int NewEventDescriptor() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

StopWake::StopWake(std::stop_token stop) : stop_(stop), fd_(NewEventDescriptor()) {
  // Runs Signal() right here if the stop was already requested, so fd_ must be open first.
  callback_.emplace(stop, [this] { Signal(); });
}

StopWake::~StopWake() {
  callback_.reset();  // waits for a callback running on another thread
  close(fd_);
}

void StopWake::Signal() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool StopWake::Sleep(std::chrono::microseconds duration) const {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (!Stopped() && std::chrono::steady_clock::now() < deadline) {
    pollfd wake{fd_, POLLIN, 0};
    poll(&wake, 1, TimeoutUntil(deadline));
  }
  return !Stopped();
}

short StopWake::WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const {
  while (!Stopped()) {
    pollfd descriptors[] = {{fd, events, 0}, {fd_, POLLIN, 0}};
    const int timeout = TimeoutUntil(deadline);
    const int ready = poll(descriptors, 2, timeout);
    if (ready < 0 && errno != EINTR) return 0;
    // Events win over a stop that arrives with them, and can include POLLERR or POLLHUP unasked.
    if (ready > 0 && descriptors[0].revents != 0) return descriptors[0].revents;
    if (ready == 0 && timeout == 0) return 0;
    // A timeout capped at the largest int can run out before the deadline; the loop then waits
    // again.
    if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return 0;
  }
  return 0;
}

}  // namespace audio
