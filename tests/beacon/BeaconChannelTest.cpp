// keyquill-beacon hearing the channel: PTT through rigctld's dummy rig, the busy input the CD line of a
// pseudo-terminal whose modem lines the preloaded shim fakes (CD asserted: the receiver's squelch open, busy), the
// sound into the test run's PulseAudio sink. Each test follows one timeline of the channel and reads PTT back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testsupport::PttChange;

constexpr auto kLongEnough = 60s;

std::vector<PttChange> Keyings(const std::vector<PttChange>& changes) {
  std::vector<PttChange> keyed;
  std::ranges::copy_if(changes, std::back_inserter(keyed), [](const PttChange& change) { return change.keyed; });
  return keyed;
}

long long MsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BeaconChannel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  }

  std::vector<std::string> Arguments(std::vector<std::string> more) const {
    std::vector<std::string> arguments{"--ptt-type", "RIG",
                                       "--model",    "2",
                                       "--rig-file", rig_,
                                       "--dcd-type", "CD",
                                       "--dcd-file", port_.Port(),
                                       "--unit",     "55",
                                       "--device",   "default"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back("k1");
    return arguments;
  }

  // The beacon says `line` on standard output within `timeout`.
  static bool WaitForOutput(const BeaconProcess& beacon, const std::string& line, std::chrono::seconds timeout) {
    for (const auto deadline = SteadyClock::now() + timeout; SteadyClock::now() < deadline;) {
      if (Holds(beacon.Output(), line)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testsupport::TemporaryFolder folder_;
  testsupport::FakeSerialPort port_;
  const std::string rig_ = testsupport::FixtureRigAddress();
};

// Idle: nothing is sent, however long. One short over: one identification, once the activity has stopped for the
// quiet time and the channel has been clear for the clear time. The same from the options and from the settings file.
TEST_F(BeaconChannel, AfterActivityIdleSendsNothingAndOneShortOverOneIdentificationAfterTheQuiet) {
  std::ofstream(folder_.Path() / "after-activity.ini")
      << "[Keyquill]\nAfterActivity=30s\nQuiet=2s\nClearFor=0.5s\nMinSpacing=1m\n";
  const std::vector<std::vector<std::string>> ways{
      {"--after-activity", "30s", "--quiet", "2s", "--clear-for", "0.5s"},
      {"--config", (folder_.Path() / "after-activity.ini").string()},
  };
  for (const std::vector<std::string>& way : ways) {
    SCOPED_TRACE(way.front());
    testsupport::PttSampler sampler(rig_);
    std::vector<std::string> options = way;
    options.insert(options.end(), {"--count", "1"});
    BeaconProcess beacon(folder_.Path(), Arguments(options));
    ASSERT_TRUE(WaitForOutput(beacon, "nothing is due", 20s)) << beacon.Output() << beacon.Errors();
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(Keyings(sampler.Changes()).empty()) << "keyed while idle";

    port_.SetInputs("CD");
    std::this_thread::sleep_for(1s);
    port_.SetInputs("");
    const auto overEnded = SteadyClock::now();
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
    const std::vector<PttChange> keyings = Keyings(sampler.Stop());
    ASSERT_EQ(keyings.size(), 1u) << beacon.Output();
    // After the quiet time, and soon after: the next decision is at that moment.
    const long long afterOver = MsBetween(overEnded, keyings.front().time);
    EXPECT_GE(afterOver, 2000 - 50) << beacon.Output();
    EXPECT_LE(afterOver, 2000 + 3000) << beacon.Output();
    EXPECT_TRUE(Holds(beacon.Output(), "identification due by")) << beacon.Output();
    EXPECT_TRUE(Holds(beacon.Output(), "after activity")) << beacon.Output();
  }
}

// Busy at the latest moment: a repeater's identification goes over it then ("sent over activity"); with --yield it
// waits for the first clear moment instead.
TEST_F(BeaconChannel, BusyAtTheLatestMomentIsSentOverUnlessYielding) {
  for (const bool yield : {false, true}) {
    SCOPED_TRACE(yield ? "--yield" : "a repeater");
    port_.SetInputs("");
    testsupport::PttSampler sampler(rig_);
    const std::filesystem::path log = folder_.Path() / (yield ? "yield.csv" : "repeater.csv");
    std::vector<std::string> options{"--after-activity", "30s", "--quiet", "1s", "--clear-for", "0.5s", "--count",
                                     "1", "--log", log.string()};
    if (yield) options.push_back("--yield");
    BeaconProcess beacon(folder_.Path(), Arguments(options));
    ASSERT_TRUE(WaitForOutput(beacon, "nothing is due", 20s)) << beacon.Output() << beacon.Errors();
    port_.SetInputs("CD");
    const auto activityBegan = SteadyClock::now();
    ASSERT_TRUE(WaitForOutput(beacon, "identification due by", 5s)) << beacon.Output();
    std::optional<SteadyClock::time_point> cleared;
    if (yield) {
      std::this_thread::sleep_for(33s);
      EXPECT_TRUE(Keyings(sampler.Changes()).empty()) << "keyed over activity while yielding";
      port_.SetInputs("");
      cleared = SteadyClock::now();
    }
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
    port_.SetInputs("");
    const std::vector<PttChange> keyings = Keyings(sampler.Stop());
    ASSERT_EQ(keyings.size(), 1u) << beacon.Output();
    if (yield) {
      // Once activity has stopped for the quiet time, longer than the clear time.
      EXPECT_GE(MsBetween(*cleared, keyings.front().time), 1000 - 50) << beacon.Output();
      EXPECT_FALSE(Holds(beacon.Output(), "sent over activity")) << beacon.Output();
    } else {
      // PTT goes down the lead before the first tone, which leaves at the latest moment.
      EXPECT_NEAR(MsBetween(activityBegan, keyings.front().time), 30'000, 500) << beacon.Output();
      EXPECT_TRUE(Holds(beacon.Output(), "sent over activity")) << beacon.Output();
      std::ifstream file(log);
      const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(Holds(logged, ",sent,sent over activity")) << logged;
    }
  }
}

// On the clock, the clear-channel check: a channel busy at the boundary keys nothing and says "channel busy"; one
// that clears in time is sent within the slot, once clear for the clear time; one that does not is skipped.
TEST_F(BeaconChannel, OnTheClockABusyChannelIsSentWithinTheSlotOnceClearOrSkipped) {
  for (const bool clearsInTime : {true, false}) {
    SCOPED_TRACE(clearsInTime ? "clears in time" : "stays busy");
    port_.SetInputs("CD");
    testsupport::PttSampler sampler(rig_);
    const std::filesystem::path log = folder_.Path() / (clearsInTime ? "clears.csv" : "busy.csv");
    BeaconProcess beacon(folder_.Path(), Arguments({"--period", "20s", "--slot", "12s", "--clear-for", "1s",
                                                    "--count", "1", "--log", log.string()}));
    ASSERT_TRUE(beacon.WaitForErrorLines(1, 40s) && Holds(beacon.Errors(), "Not keyed: channel busy"))
        << beacon.Errors();
    EXPECT_TRUE(Keyings(sampler.Changes()).empty()) << "keyed on a busy channel";
    std::optional<SteadyClock::time_point> cleared;
    if (clearsInTime) {
      std::this_thread::sleep_for(2s);
      port_.SetInputs("");
      cleared = SteadyClock::now();
    }
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
    const std::vector<PttChange> keyings = Keyings(sampler.Stop());
    std::ifstream file(log);
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Holds(logged, ",channel busy,")) << logged;
    if (clearsInTime) {
      ASSERT_EQ(keyings.size(), 1u) << beacon.Output();
      EXPECT_GE(MsBetween(*cleared, keyings.front().time), 1000 - 50) << beacon.Output();
      EXPECT_TRUE(Holds(logged, ",sent,")) << logged;
    } else {
      EXPECT_TRUE(keyings.empty()) << beacon.Output();
      EXPECT_TRUE(Holds(beacon.Errors(), "skipped: channel busy")) << beacon.Errors();
    }
  }
}

}  // namespace
}  // namespace beacontest
