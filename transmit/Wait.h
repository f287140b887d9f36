#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace transmit {

// Waits until `deadline` on its own clock: true then, false as soon as `stop` is requested. A deadline of the
// system clock follows the wall clock, so a clock set forward or back moves the end of the wait with it.
template <class Clock, class Duration>
bool WaitUntil(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

template <class Rep, class Period>
bool WaitFor(std::chrono::duration<Rep, Period> duration, std::stop_token stop) {
  return WaitUntil(std::chrono::steady_clock::now() + duration, stop);
}

}  // namespace transmit
