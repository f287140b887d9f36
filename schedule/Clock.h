#pragma once

// The time the schedule reads: the system clock, UTC as the kernel keeps it, behind an interface so that every
// rule can be tested with a clock of the test's own instead of waiting for the real one.

#include <chrono>
#include <string_view>

namespace schedule {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// std::chrono::system_clock. It lives as long as the program.
const Clock& SystemClock();

// Whether the kernel says that the system clock is kept synchronised (by NTP, chrony, a GPS...). Transmissions on
// the clock are only as right as the clock is: a free-running one drifts seconds a day, out of a 10-second slot
// within days. False when the kernel cannot be asked.
bool SystemClockSynchronised();

// What SystemClockSynchronised() makes of ntp_adjtime()'s answer: its return value `state` (TIME_OK, ...,
// TIME_ERROR, or -1 when the call failed) and the `status` bits of its struct timex (STA_UNSYNC among them).
bool KernelClockSynchronised(int state, int status);

// The words for an unsynchronised clock, so that the window and the beacon say it alike (once, not per slot).
inline constexpr std::string_view kClockNotSynchronised =
    "the system clock is not synchronised (no NTP time source): transmissions on the clock may miss their slots";

}  // namespace schedule
