// The real clock, and what the kernel's answer about its synchronisation means.

#include <gtest/gtest.h>
#include <sys/timex.h>

#include <chrono>

#include "schedule/Clock.h"

namespace {

TEST(SystemClock, ReadsTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const schedule::TimePoint now = schedule::SystemClock().Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, std::chrono::system_clock::now());
}

TEST(SystemClock, IsSynchronisedUnlessTheKernelReportsAnErrorOrUnsynchronised) {
  struct Case {
    int state;
    int status;
    bool synchronised;
  };
  const Case cases[] = {
      {TIME_OK, 0, true},
      {TIME_OK, STA_PLL, true},
      {TIME_INS, STA_PLL | STA_INS, true},  // a leap second announced is no fault
      {TIME_WAIT, 0, true},
      {TIME_ERROR, STA_UNSYNC, false},  // what the kernel says before any NTP client has set it
      {TIME_OK, STA_UNSYNC, false},
      {TIME_ERROR, STA_PLL, false},
      {-1, 0, false},  // the kernel could not be asked
  };
  for (const Case& c : cases)
    EXPECT_EQ(schedule::KernelClockSynchronised(c.state, c.status), c.synchronised)
        << "state " << c.state << ", status " << c.status;
}

TEST(SystemClock, AsksTheKernelWithoutPrivileges) {
  timex state{};
  const int clockState = ntp_adjtime(&state);
  ASSERT_NE(clockState, -1) << "ntp_adjtime only reading needs no privilege";
  EXPECT_EQ(schedule::SystemClockSynchronised(), schedule::KernelClockSynchronised(clockState, state.status));
}

}  // namespace
