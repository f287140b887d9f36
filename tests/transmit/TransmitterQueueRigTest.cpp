// The transmitter's queue keying Hamlib's dummy rig through the rig program and rigctld while it plays into the test
// run's PulseAudio sink, in real time: PTT read back from the rig every few milliseconds and set beside the recorded
// sound.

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

using Ended = std::pair<Report, Clock::time_point>;

transmit::Transmitter::QueuedJob Job(std::promise<Ended>& ended, const std::string& text) {
  return {.sound = synthesis::BuildMarkedSound(
              {.unit_ms = kUnit_ms, .tone_hz = 700, .left_volume = 20000, .right_volume = 20000}, text),
          .ended = [&ended](const Report& report) { ended.set_value({report, Clock::now()}); }};
}

class TransmitterQueueRig : public testing::Test {
 protected:
  static constexpr long long lead_ms = 300, hang_ms = 700;

  testsupport::TemporaryFolder folder_;
  const std::string rig_ = testsupport::FixtureRigAddress();
  const transmit::Station station_{
      .device = "default",
      .ptt = {.type = transmit::PttType::Rig, .rigModel = 2, .rigPort = rig_, .lead_ms = lead_ms, .tail_ms = 100}};
};

// Two jobs, the second queued 200 ms after the first has been sent, go out in one keying: PTT keyed once, at least
// the lead before the first tone (the lead, then the sound's 3 units of leading silence), held across both, and
// released the hang time after the second's last key-up; both sound inside the keying.
TEST_F(TransmitterQueueRig, KeysPttOnceAcrossTwoJobsAndReleasesItTheHangTimeAfterTheLast) {
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  testsupport::PttSampler sampler(rig_, [&recorder] { return recorder.FramesRecorded(); });
  transmit::Transmitter transmitter({.rig_program = KEYQUILL_RIG, .hang_time = std::chrono::milliseconds(hang_ms)});
  transmitter.Open(station_);
  std::promise<Ended> first, second;
  transmitter.Enqueue(station_, Job(first, "k"));
  const Report firstSent = first.get_future().get().first;
  ASSERT_EQ(firstSent.ending, Report::Ending::Sent) << firstSent.message;
  std::this_thread::sleep_for(200ms);
  transmitter.Enqueue(station_, Job(second, "1"));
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
  // PTT is read every few milliseconds, and the recording's reader lags a little: 50 ms either way.
  EXPECT_GE(Ms(transmissions[0].first_frame) - Ms(changes[1].frame), lead_ms + 3 * kUnit_ms - 50);
  EXPECT_LE(Ms(transmissions[0].first_frame) - Ms(changes[1].frame), lead_ms + 3 * kUnit_ms + 50);
  EXPECT_LT(changes[1].frame, transmissions[0].first_frame);
  EXPECT_GT(changes[2].frame, transmissions[1].end_frame);
}

// An abort cuts the job being keyed off, drops every job queued, each told Stopped once, and releases PTT at once;
// the next job keys afresh. Jobs left when the transmitter closes are told Stopped too, PTT released.
TEST_F(TransmitterQueueRig, AnAbortDropsEveryJobAndReleasesPtt) {
  testsupport::PttSampler sampler(rig_);
  std::promise<Ended> ends[5];
  {
    transmit::Transmitter transmitter({.rig_program = KEYQUILL_RIG});
    transmitter.Open(station_);
    for (int job = 0; job < 3; ++job) transmitter.Enqueue(station_, Job(ends[job], "paris paris"));
    ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 5s));
    std::this_thread::sleep_for(700ms);
    const Clock::time_point aborted = Clock::now();
    transmitter.AbortQueue();
    for (int job = 0; job < 3; ++job) {
      const auto [report, at] = ends[job].get_future().get();
      EXPECT_EQ(report.ending, Report::Ending::Stopped) << job;
      EXPECT_LT(at - aborted, 500ms) << job;
    }
    const auto released = sampler.WaitFor(false, Clock::now() + 5s);
    ASSERT_TRUE(released);
    EXPECT_LT(released->time - aborted, 500ms);

    transmitter.Enqueue(station_, Job(ends[3], "e"));
    EXPECT_EQ(ends[3].get_future().get().first.ending, Report::Ending::Sent);
    transmitter.Enqueue(station_, Job(ends[4], "paris paris"));
    ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 5s));
  }
  EXPECT_EQ(ends[4].get_future().get().first.ending, Report::Ending::Stopped);
  ASSERT_TRUE(sampler.WaitFor(false, Clock::now() + 5s));
  const std::vector<testsupport::PttChange> changes = sampler.Stop();
  ASSERT_EQ(changes.size(), 5u) << "keyed twice after the abort: once for each run";
}

// A transmission aimed at an instant that the jobs queued before it run past is kept off the channel, as by another
// station's traffic, for its schedule to try again: it keys nothing and is no failure. Aimed as far ahead once the
// queue is empty, it is sent.
TEST_F(TransmitterQueueRig, ATransmissionTheJobsBeforeItRunPastItsInstantKeysNothing) {
  transmit::Transmitter transmitter({.rig_program = KEYQUILL_RIG, .hang_time = std::chrono::milliseconds(hang_ms)});
  transmitter.Open(station_);
  const synthesis::Sound identification = synthesis::BuildMarkedSound(
      {.unit_ms = kUnit_ms, .tone_hz = 700, .left_volume = 20000, .right_volume = 20000}, "k1");
  std::promise<Ended> job;
  transmitter.Enqueue(station_, Job(job, "paris paris"));  // some 6 s
  const transmit::When aimed{std::chrono::system_clock::now() + 3s};
  const Report held = transmitter.Send(station_, identification, aimed);
  EXPECT_EQ(held.ending, Report::Ending::ChannelBusy) << held.message;
  EXPECT_FALSE(held.ptt_keyed);
  EXPECT_EQ(job.get_future().get().first.ending, Report::Ending::Sent);

  const Report sent = transmitter.Send(station_, identification, {std::chrono::system_clock::now() + 3s});
  EXPECT_EQ(sent.ending, Report::Ending::Sent) << sent.message;
}

}  // namespace
