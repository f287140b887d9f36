#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace audio {

// A file descriptor that a stop request makes readable, to wait in poll() on a device or a socket and on the stop
// together: the wait ends the moment the stop is requested, without looking at a flag every few milliseconds.
class StopWake {
 public:
  explicit StopWake(std::stop_token stop);  // throws std::system_error when no descriptor can be had
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  bool Stopped() const { return stop_.stop_requested(); }
  int Descriptor() const { return fd_; }

  // Waits for `duration`; false as soon as a stop is requested.
  bool Sleep(std::chrono::microseconds duration) const;
  // Waits until `fd` has one of `events` (poll's), the deadline passes or a stop is requested: the events seen,
  // 0 at the deadline or on a stop.
  short WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

 private:
  void Signal() const;

  std::stop_token stop_;
  int fd_;
  // Ended before the descriptor is closed: a stop requested on another thread meanwhile writes to it.
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

}  // namespace audio
