// keyquill-beacon in real time, through the test run's PulseAudio server, recorded from its sink.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using testsupport::FramesOf;

class BeaconThroughPulse : public testing::Test {
 protected:
  testsupport::TemporaryFolder folder_;
};

// The real minute, once: the schedule's tests take the interval's arithmetic through every case with a clock of
// their own.
TEST_F(BeaconThroughPulse, PlaysAgainAMinuteAfterTheEndOfTheTransmissionBefore) {
  constexpr std::size_t unit_ms = 55;
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  BeaconProcess beacon(folder_.Path(), {"--count", "2", "--every", "1", "--unit", "55", "--device", "default", "k1"});
  ASSERT_EQ(beacon.ExitCode(90s), 0) << beacon.Errors();
  const std::vector<std::int16_t> samples = recorder.Stop();

  EXPECT_EQ(beacon.OutputLines().size(), 2u) << beacon.Output();
  const auto transmissions =
      testsupport::DecodeTransmissions(testsupport::FindKeyingRuns(samples), FramesOf(unit_ms), FramesOf(1000));
  ASSERT_EQ(transmissions.size(), 2u);
  EXPECT_EQ(transmissions[0].text, "K1");
  EXPECT_EQ(transmissions[1].text, "K1");
  // Between the last tone of one and the first of the next: the 4 units of silence that end the sound, a minute, and
  // the 3 units that begin it. Never less; more by however long the server takes to start a sound.
  const std::size_t gap_frames = transmissions[1].first_frame - transmissions[0].end_frame;
  const std::size_t expected_frames = FramesOf(60000 + 7 * unit_ms);
  EXPECT_GE(gap_frames, expected_frames - FramesOf(30)) << "gap of " << gap_frames * 1000 / 44100 << " ms";
  EXPECT_LE(gap_frames, expected_frames + FramesOf(1500)) << "gap of " << gap_frames * 1000 / 44100 << " ms";
}

// A signal in the middle of a 25-second transmission cuts its sound off and ends the beacon with status 0.
TEST_F(BeaconThroughPulse, AStopSignalDuringATransmissionEndsItAtOnce) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    testsupport::SinkRecorder recorder(folder_.Path() / ("sink-" + std::to_string(signal_number) + ".raw"));
    BeaconProcess beacon(folder_.Path(), {"--unit", "110", "--device", "default", "0000000000"});
    // Long enough for the server to start the sound and play the first tones.
    std::this_thread::sleep_for(1s);
    beacon.Signal(signal_number);
    EXPECT_EQ(beacon.ExitCode(1s), 0) << strsignal(signal_number) << ": " << beacon.Errors();
    EXPECT_EQ(beacon.OutputLines(), std::vector<std::string>{}) << "a transmission cut off is not reported";
    const auto runs = testsupport::FindKeyingRuns(recorder.Stop());
    const auto firstTone = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.tone; });
    const auto lastTone = std::find_if(runs.rbegin(), runs.rend(), [](const auto& run) { return run.tone; });
    ASSERT_NE(firstTone, runs.end()) << strsignal(signal_number) << ": no sound before the signal";
    EXPECT_LT(lastTone->EndFrame() - firstTone->first_frame, FramesOf(2000)) << strsignal(signal_number);
  }
}

}  // namespace
}  // namespace beacontest
