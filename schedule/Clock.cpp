#include "schedule/Clock.h"

#include <sys/timex.h>

namespace schedule {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

bool SystemClockSynchronised() {
  // modes 0 only reads the kernel's clock state, which needs no privilege.
  timex state{};
  const int clockState = ntp_adjtime(&state);
  return KernelClockSynchronised(clockState, state.status);
}

bool KernelClockSynchronised(int state, int status) {
  // The kernel answers TIME_ERROR whenever STA_UNSYNC is set, but a caller may hand in either alone.
  return state != -1 && state != TIME_ERROR && (status & STA_UNSYNC) == 0;
}

}  // namespace schedule
