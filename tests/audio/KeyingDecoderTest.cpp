/*
 * Checks that Morse keying can be read back from samples. Images come from BuildWaveImage, lose
 * their header in ImageSamples, become runs of tone and silence in FindKeyingRuns and then text in
 * DecodeMorse or DecodeTransmissions, so a failure there may lie in the builder as much as in the
 * decoder. DecodeTimingTest skips the samples and hands runs straight to DecodeMorse, which helps
 * to tell the two apart. The unit length given to the decoder has to match the one the image was
 * built with.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/KeyingDecoder.h"
#include "tests/support/TestImages.h"

namespace testsupport {
namespace {

constexpr std::size_t kHeaderSize = 46;  // the samples follow the header directly

// The image must hold at least 46 bytes, as subspan past the end of a span is undefined.
std::vector<std::int16_t> ImageSamples(const std::vector<std::uint8_t>& image) {
  return SamplesFromBytes(std::span(image).subspan(kHeaderSize));
}

struct DecodeCase {
  std::string text;
  ToneSettings settings;
  std::string expected;
};

// GoogleTest finds this by the namespace of its argument, so it must stay beside DecodeCase;
// otherwise a failure prints the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << '"' << c.text << "\" at " << c.settings.unit_ms << " ms";
}

class DecodeImageTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeImageTest, ReadsTheBuiltImageBackToItsText) {
  const DecodeCase& c = GetParam();
  const auto samples = ImageSamples(BuildWaveImage(c.text, c.settings));
  EXPECT_EQ(DecodeMorse(FindKeyingRuns(samples), FramesOf(c.settings.unit_ms)), c.expected);
}

// Both ends of the speed and tone ranges, every letter and digit, and words.
INSTANTIATE_TEST_SUITE_P(Messages, DecodeImageTest,
                         ::testing::Values(DecodeCase{"sos", {}, "SOS"},
                                           DecodeCase{"cq de dl1abc", {.unit_ms = 55, .tone_hz = 500}, "CQ DE DL1ABC"},
                                           DecodeCase{"the quick brown fox jumps over the lazy dog 0123456789",
                                                      {.unit_ms = 110, .tone_hz = 1200},
                                                      "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789"},
                                           DecodeCase{"", {}, ""}),
                         [](const auto& info) { return "Message" + std::to_string(info.index); });

TEST(DecodeChannelTest, ReadsTheChannelItIsGiven) {
  // The left channel is silent, so swapped channels would fail both expectations. The image keeps
  // the default unit, which FramesOf(80) has to match.
  const auto samples = ImageSamples(BuildWaveImage("k", {.left_volume = 0, .right_volume = 8000}));
  const std::size_t unit_frames = FramesOf(80);
  EXPECT_EQ(DecodeMorse(FindKeyingRuns(samples, {.channel = 1}), unit_frames), "K");
  EXPECT_EQ(DecodeMorse(FindKeyingRuns(samples, {.channel = 0}), unit_frames), "");
}

TEST(DecodeTimingTest, ReadsStandardTimingAndMarksPatternsWithoutALetter) {
  // "ET" then, a word later, eight dots: dot, element gap, dash of 3, letter gap of 3, word gap of 7.
  const std::size_t unit = 1000;
  const std::vector<std::pair<bool, std::size_t>> keying{
      {true, 1}, {false, 3}, {true, 3}, {false, 7}, {true, 1}, {false, 1}, {true, 1}, {false, 1}, {true, 1}, {false, 1},
      {true, 1}, {false, 1}, {true, 1}, {false, 1}, {true, 1}, {false, 1}, {true, 1}, {false, 1}, {true, 1}};
  std::vector<KeyingRun> runs;
  std::size_t frame = 0;
  // Each run starts where the last one ended: E fills frames 0 to 999, its gap runs to 3999 and
  // the dash to 6999. The 29 units make 29000 frames.
  for (const auto& [tone, units] : keying) {
    runs.push_back({tone, frame, units * unit});
    frame += units * unit;
  }
  EXPECT_EQ(DecodeMorse(runs, unit), "ET *");
}

TEST(DecodeTransmissionsTest, SplitsAtPausesAndPlacesEachTransmission) {
  const auto image = ImageSamples(BuildWaveImage("sos"));
  const std::size_t pause_frames = FramesOf(1500);
  std::vector<std::int16_t> recording(image);
  // Two samples make a stereo frame, so the factor 2 gives 1500 ms of added silence, above the
  // 1000 ms at which the recording is split below; without it only 750 ms would be added.
  recording.resize(recording.size() + 2 * pause_frames);  // silence
  recording.insert(recording.end(), image.begin(), image.end());

  const std::size_t unit_frames = FramesOf(80);
  const std::vector<KeyingRun> imageRuns = FindKeyingRuns(image);
  const std::vector<Transmission> single = DecodeTransmissions(imageRuns, unit_frames);
  ASSERT_EQ(single.size(), 1u);
  const std::vector<Transmission> both = DecodeTransmissions(FindKeyingRuns(recording), unit_frames, FramesOf(1000));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].text, "SOS");
  EXPECT_EQ(both[1].text, "SOS");

  // The silence between the last tone of one and the first tone of the next: the first image's trailing
  // silence, the pause, the second image's leading silence; to within one envelope window.
  const std::size_t image_frames = image.size() / 2;
  const double expected_gap =
      static_cast<double>(image_frames - single[0].end_frame + pause_frames + single[0].first_frame);
  EXPECT_EQ(both[0].first_frame, single[0].first_frame);
  EXPECT_NEAR(static_cast<double>(both[1].first_frame - both[0].end_frame), expected_gap,
              EnvelopeOptions{}.window_frames);
}

}  // namespace
}  // namespace testsupport
