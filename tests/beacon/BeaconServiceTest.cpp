// keyquill-beacon run as systemd runs a service of Type=notify, with a service manager of the test's own: what it
// says when, and the watchdog's pings, played in real time through the test run's PulseAudio server or into a sound
// server that never answers.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/beacon/FakeServiceManager.h"
#include "tests/beacon/FrozenSoundServer.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TimePoint = FakeServiceManager::TimePoint;

constexpr auto kLongEnough = 30s;

// The first tone's time and the length of a report line: "2026-12-15 14:30:00.012 UTC  000  3.9 s  planned ...".
struct Transmission {
  TimePoint firstTone;
  milliseconds length;
};

std::optional<Transmission> ParseReport(const std::string& line) {
  std::tm parts{};
  int ms = 0;
  double seconds = 0;
  char text[64];
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d UTC %63s %lf s", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms, text, &seconds) != 9)
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return Transmission{std::chrono::system_clock::from_time_t(timegm(&parts)) + milliseconds(ms),
                      milliseconds(static_cast<long long>(seconds * 1000))};
}

// The time of day a status names as the next start ("Next transmission at 14:30:05 UTC; ..."), in seconds.
std::optional<long> NextStartOfDay(const std::string& status) {
  int hours = 0, minutes = 0, seconds = 0;
  if (std::sscanf(status.c_str(), "Next transmission at %d:%d:%d UTC", &hours, &minutes, &seconds) != 3)
    return std::nullopt;
  return hours * 3600L + minutes * 60L + seconds;
}

long SecondOfDay(TimePoint time) {
  const auto since = time - std::chrono::floor<std::chrono::days>(time);
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The longest time between two of the pings that came between `from` and `to`, and from `from` and to `to`.
milliseconds LongestGap(const std::vector<TimePoint>& pings, TimePoint from, TimePoint to) {
  milliseconds longest{0};
  TimePoint previous = from;
  for (const TimePoint ping : pings) {
    if (ping < from || ping > to) continue;
    longest = std::max(longest, std::chrono::duration_cast<milliseconds>(ping - previous));
    previous = ping;
  }
  return std::max(longest, std::chrono::duration_cast<milliseconds>(to - previous));
}

class BeaconAsAService : public testing::Test {
 protected:
  testsupport::TemporaryFolder folder_;
};

// Ready once the first transmission has its start; the status names the next start and the last result; the
// watchdog pinged at half its interval throughout, through the transmissions (4 s each) as through the waits;
// stopping said on SIGTERM.
TEST_F(BeaconAsAService, SaysItIsReadyWhatItDoesAndThatItLivesAndStops) {
  const FakeServiceManager manager(folder_.Path(), 1s);
  BeaconProcess beacon(folder_.Path(), {"--period", "6s", "--unit", "55", "--device", "default", "000"});
  ASSERT_TRUE(beacon.WaitForOutputLines(2, kLongEnough)) << beacon.Errors();
  const TimePoint signalled = std::chrono::system_clock::now();
  beacon.Signal(SIGTERM);
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();

  const std::vector<std::string> lines = beacon.OutputLines();
  const std::optional<Transmission> first = ParseReport(lines[0]);
  const std::optional<Transmission> second = ParseReport(lines[1]);
  ASSERT_TRUE(first && second) << beacon.Output();

  const std::vector<FakeServiceManager::Message> messages = manager.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().assignments.front(), "READY=1") << "ready before anything else";
  const std::vector<TimePoint> ready = manager.Times("READY=1");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_LT(ready.front(), first->firstTone);

  // Each start was announced, to the second, and the result before it said once it was known.
  const std::vector<std::string> statuses = manager.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_TRUE(std::regex_match(statuses.front(), std::regex(R"(Next transmission at \d\d:\d\d:\d\d UTC; none made yet)")))
      << statuses.front();
  for (const Transmission& transmission : {*first, *second}) {
    const long second_of_day = SecondOfDay(transmission.firstTone);
    EXPECT_TRUE(std::ranges::any_of(statuses, [&](const std::string& status) {
      return NextStartOfDay(status) && std::abs(*NextStartOfDay(status) - second_of_day) <= 1;
    })) << "no status named the start of " << lines[&transmission == &*first ? 0 : 1];
  }
  EXPECT_TRUE(std::ranges::any_of(statuses, [](const std::string& status) {
    return std::regex_match(status, std::regex(R"(Next transmission at .*; last sent at \d\d:\d\d:\d\d UTC)"));
  }));

  // WatchdogSec of 1 s: never a second without a ping, from ready until the stop.
  const std::vector<TimePoint> pings = manager.Times("WATCHDOG=1");
  EXPECT_LT(LongestGap(pings, ready.front(), signalled), 900ms);
  const auto during = [&](const Transmission& transmission) {
    return std::ranges::count_if(pings, [&](TimePoint ping) {
      return ping > transmission.firstTone && ping < transmission.firstTone + transmission.length;
    });
  };
  EXPECT_GE(during(*first), 5) << "pings while the first transmission was on";

  ASSERT_EQ(manager.Times("STOPPING=1").size(), 1u);
  EXPECT_GE(manager.Times("STOPPING=1").front(), signalled);
}

// A transmission stuck in a sound server that never answers stops the pings from the time it should have ended
// until the transmitter gives it up, after 5 s; then the wait for the next start pings again.
TEST_F(BeaconAsAService, NoPingWhileATransmissionIsStuckInASoundServerThatNeverAnswers) {
  const FrozenSoundServer server(folder_.Path() / "frozen");
  const FakeServiceManager manager(folder_.Path(), 400ms);
  BeaconProcess beacon(folder_.Path(), {"--period", "5s", "--count", "2", "--unit", "55", "--device", "default", "e"});
  ASSERT_TRUE(beacon.WaitForErrorLines(1, kLongEnough)) << beacon.Errors();
  const TimePoint failed = std::chrono::system_clock::now();
  EXPECT_NE(beacon.ErrorLines().front().find("Sound server not answering"), std::string::npos) << beacon.Errors();
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 1) << beacon.Errors();

  // The longest time without a ping ends as the transmission fails: the loop pings again as it goes on.
  const std::vector<TimePoint> pings = manager.Times("WATCHDOG=1");
  ASSERT_GE(pings.size(), 2u);
  std::size_t gapEnd = 1;
  for (std::size_t i = 2; i < pings.size(); ++i) {
    if (pings[i] - pings[i - 1] > pings[gapEnd] - pings[gapEnd - 1]) gapEnd = i;
  }
  const TimePoint stuckFrom = pings[gapEnd - 1];
  EXPECT_GE(pings[gapEnd] - stuckFrom, 1500ms) << "pinged while stuck";
  EXPECT_LT(pings[gapEnd] - failed, 100ms);
  EXPECT_GT(pings[gapEnd] - failed, -300ms);
  EXPECT_LT(LongestGap(pings, manager.Times("READY=1").front(), stuckFrom), 350ms) << "before it was stuck";
  EXPECT_GE(pings.size() - gapEnd, 5u) << "no pings again in the wait after it";
}

}  // namespace
}  // namespace beacontest
