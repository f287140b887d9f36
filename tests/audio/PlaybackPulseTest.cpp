#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/Playback.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestImages.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::FindKeyingRuns;
using testsupport::FramesOf;
using testsupport::KeyingRun;

constexpr std::size_t kHeaderSize = 46;

std::chrono::duration<double> SoundLength(const std::vector<std::uint8_t>& image) {
  return std::chrono::duration<double>(static_cast<double>((image.size() - kHeaderSize) / 4) /
                                       testsupport::kFramesPerSecond);
}

// The runs from the first tone to the last, where the recording and the image must agree.
std::vector<KeyingRun> Keyed(std::vector<KeyingRun> runs) {
  while (!runs.empty() && !runs.back().tone) runs.pop_back();
  if (!runs.empty() && !runs.front().tone) runs.erase(runs.begin());
  return runs;
}

// Every tone and gap of the recording from the first tone to the last as long as in the image: nothing dropped,
// repeated or stretched on the way.
void ExpectHeardAsInTheImage(const std::vector<KeyingRun>& heard, std::span<const std::uint8_t> image) {
  const std::vector<KeyingRun> expected =
      Keyed(FindKeyingRuns(testsupport::SamplesFromBytes(image.subspan(kHeaderSize))));
  const std::vector<KeyingRun> keyed = Keyed(heard);
  ASSERT_EQ(keyed.size(), expected.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    EXPECT_EQ(keyed[i].tone, expected[i].tone) << "run " << i;
    EXPECT_NEAR(static_cast<double>(keyed[i].frame_count), static_cast<double>(expected[i].frame_count),
                2.0 * testsupport::EnvelopeOptions{}.window_frames)
        << "run " << i;
  }
}

// Playback through ALSA's default PCM, which the test configuration leads to the test run's PulseAudio server,
// recorded from the null sink's monitor.
class PulsePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "run this through ctest: its pulseaudio fixture starts the test server and sets PULSE_SERVER";
  }

  testsupport::TemporaryFolder folder_;
};

TEST_F(PulsePlaybackTest, SosIsHeardInFullAndTheCallLastsAtLeastTheSound) {
  const auto image =
      testsupport::BuildWaveImage("sos", {.unit_ms = 80, .tone_hz = 850, .left_volume = 30000, .right_volume = 0});
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  const auto start = Clock::now();
  audio::PlayWaveImage(image);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  const std::vector<std::int16_t> recording = recorder.Stop();

  // Returning earlier would cut the sound short for the next thing the caller does; 5 ms allow for clock rounding.
  EXPECT_GE(elapsed.count(), SoundLength(image).count() - 0.005);

  const std::size_t unit_frames = FramesOf(80);
  const std::vector<KeyingRun> heard = FindKeyingRuns(recording);
  EXPECT_EQ(testsupport::DecodeMorse(heard, unit_frames), "SOS");
  EXPECT_EQ(testsupport::DecodeMorse(FindKeyingRuns(recording, {.channel = 1}), unit_frames), "")
      << "the right channel is silent in this image";

  ExpectHeardAsInTheImage(heard, image);
}

// A programme's sound made as it plays, in real time: its pieces, made ahead of the stream, are heard as its whole
// image sounds, with no underrun between them.
TEST_F(PulsePlaybackTest, AProgrammeMadeAsItPlaysIsHeardAsItsWholeImage) {
  const synthesis::Message message =
      synthesis::ParseProgramme("text sos\ncarrier 1500 ms\npause 300 ms\ntext k\n").messages[0];
  const synthesis::SoundSettings sound{80, 850, 30000, 0};
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  const audio::Played played = audio::PlayWaveImage(synthesis::SoundInPieces(message, sound).pieces());
  const std::vector<std::int16_t> recording = recorder.Stop();
  EXPECT_EQ(played.late_piece_count, 0);
  const std::vector<KeyingRun> heard = FindKeyingRuns(recording);
  EXPECT_EQ(testsupport::DecodeMorse(heard, FramesOf(80)), "SOSTK");  // the carrier a long dash, no word gaps
  ExpectHeardAsInTheImage(heard, synthesis::ProgrammeSound(message, sound).WholeImage()->Bytes());
}

// A piece made later than the stream needs it is counted, and the sound plays on to its end after it.
TEST_F(PulsePlaybackTest, APieceMadeTooLateIsCountedAndTheSoundPlaysOn) {
  const auto image = testsupport::BuildWaveImage("paris paris");
  ASSERT_GT(SoundLength(image).count(), 6);
  // Pieces of a second of sound, the fifth of them made in 4 s: longer than what is made ahead and buffered.
  const std::size_t second_bytes = 4 * testsupport::kFramesPerSecond;
  std::size_t offset = 0;
  int made = 0;
  const audio::Played played = audio::PlayWaveImage([&] {
    if (++made == 5) std::this_thread::sleep_for(4s);
    const std::size_t size = std::min(image.size() - offset, (offset == 0 ? kHeaderSize : 0) + second_bytes);
    const auto piece = std::span<const std::uint8_t>(image).subspan(offset, size);
    offset += size;
    return piece;
  });
  EXPECT_FALSE(played.stopped);
  EXPECT_EQ(played.late_piece_count, 1);
}

class PulseStopTest : public PulsePlaybackTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(PulseStopTest, AStopEndsTheSoundAtOnceWithoutAnError) {
  const auto image = testsupport::BuildWaveImage("paris paris paris");
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(GetParam());
    stop.request_stop();
  });
  const auto start = Clock::now();
  EXPECT_NO_THROW(audio::PlayWaveImage(image, audio::kDefaultDevice, stop.get_token()));
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  stopper.join();
  // A generous bound: it tells a stop from a sound played to its end, not how fast the stop is.
  EXPECT_LT(elapsed.count(), SoundLength(image).count() / 2);
}

// An hour of carrier made as it plays ends at once too, its pieces' thread with it.
TEST_F(PulsePlaybackTest, AStopEndsAnHourMadeAsItPlaysAtOnce) {
  const synthesis::Sound hour =
      synthesis::SoundInPieces(synthesis::ParseProgramme("carrier 60 min\n").messages[0], {80, 850, 30000, 0});
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(2500ms);
    stop.request_stop();
  });
  const auto start = Clock::now();
  const audio::Played played = audio::PlayWaveImage(hour.pieces(), audio::kDefaultDevice, stop.get_token());
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  stopper.join();
  EXPECT_TRUE(played.stopped);
  // A generous bound, as above: a stop, not the hour.
  EXPECT_LT(elapsed.count(), 10);
}

// Before the server has started the stream, and with the sound well under way.
INSTANTIATE_TEST_SUITE_P(StopAfter, PulseStopTest, ::testing::Values(200ms, 2500ms),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

}  // namespace
