// The transmitter's queue keying Hamlib's dummy rig through the rig program and rigctld while it plays into the test
// run's PulseAudio sink: PTT read back from the rig every few milliseconds and set beside the recorded sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/WaveBuilder.h"
#include "tests/support/DummyRig.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/Transmitter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transmit::Report;

constexpr std::int32_t kUnit_ms = 55;

long long Ms(std::size_t frames) { return static_cast<long long>(frames) * 1000 / testsupport::kFramesPerSecond; }

// Two jobs, the second queued 200 ms after the first has been sent, go out in one keying: PTT keyed once, the lead
// before the first tone, held across both, and released the hang time after the second's last key-up; both sound
// inside the keying.
TEST(TransmitterQueueRig, KeysPttOnceAcrossTwoJobsAndReleasesItTheHangTimeAfterTheLast) {
  constexpr long long lead_ms = 300, hang_ms = 700;
  testsupport::TemporaryFolder folder;
  const std::string rig = testsupport::FixtureRigAddress();
  testsupport::SinkRecorder recorder(folder.Path() / "sink.raw");
  testsupport::PttSampler sampler(rig, [&recorder] { return recorder.FramesRecorded(); });
  const transmit::Station station{
      .device = "default",
      .ptt = {.type = transmit::PttType::Rig, .rigModel = 2, .rigPort = rig, .lead_ms = lead_ms, .tail_ms = 100}};
  transmit::Transmitter transmitter({.rig_program = KEYQUILL_RIG, .hang_time = std::chrono::milliseconds(hang_ms)});
  transmitter.Open(station);

  using Ended = std::pair<Report, Clock::time_point>;
  const auto job = [](std::promise<Ended>& ended, const std::string& text) {
    return transmit::Transmitter::QueuedJob{
        .sound = synthesis::BuildMarkedSound(
            {.unit_ms = kUnit_ms, .tone_hz = 700, .left_volume = 20000, .right_volume = 20000}, text),
        .ended = [&ended](const Report& report) { ended.set_value({report, Clock::now()}); }};
  };
  std::promise<Ended> first, second;
  transmitter.Enqueue(station, job(first, "k"));
  const Report firstSent = first.get_future().get().first;
  ASSERT_EQ(firstSent.ending, Report::Ending::Sent) << firstSent.message;
  std::this_thread::sleep_for(200ms);
  transmitter.Enqueue(station, job(second, "1"));
  const auto [secondSent, secondEnded] = second.get_future().get();
  ASSERT_EQ(secondSent.ending, Report::Ending::Sent) << secondSent.message;
  const auto release = sampler.WaitFor(false, Clock::now() + 5s);
  ASSERT_TRUE(release);
  std::this_thread::sleep_for(300ms);
  const std::vector<testsupport::PttChange> changes = sampler.Stop();
  const std::vector<std::int16_t> samples = recorder.Stop();

  ASSERT_EQ(changes.size(), 3u) << "PTT keyed more than once";
  EXPECT_FALSE(changes[0].keyed);
  ASSERT_TRUE(changes[1].keyed);
  // PTT is read every few milliseconds: 30 ms early at most; late by the rig's answer.
  const auto hung = std::chrono::duration_cast<std::chrono::milliseconds>(changes[2].time - secondEnded);
  EXPECT_GE(hung.count(), hang_ms - 30);
  EXPECT_LE(hung.count(), hang_ms + 300);

  // Both texts sound inside the one keying, the first the lead after PTT went down.
  const std::vector<testsupport::KeyingRun> runs = testsupport::FindKeyingRuns(samples);
  const auto transmissions =
      testsupport::DecodeTransmissions(runs, testsupport::FramesOf(kUnit_ms), testsupport::FramesOf(150));
  ASSERT_EQ(transmissions.size(), 2u);
  EXPECT_EQ(transmissions[0].text, "K");
  EXPECT_EQ(transmissions[1].text, "1");
  EXPECT_NEAR(Ms(transmissions[0].first_frame) - Ms(changes[1].frame), lead_ms, 50);
  EXPECT_LT(changes[1].frame, transmissions[0].first_frame);
  EXPECT_GT(changes[2].frame, transmissions[1].end_frame);
}

}  // namespace
