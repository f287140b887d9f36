#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Envelope.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "synthesis/WaveBuilder.h"
#include "tests/support/KeyingDecoder.h"

namespace {

using synthesis::KeyingShape;

constexpr std::size_t kHeaderSize = 46;
constexpr float kTone_hz = 1200;
constexpr float kVolume = 30000;

std::vector<double> LeftChannel(const synthesis::MemoryImage& image) {
  const std::vector<std::int16_t> samples = testsupport::SamplesFromBytes(image.Bytes().subspan(kHeaderSize));
  std::vector<double> left;
  for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
  return left;
}

// The edges the samples show, down and up in turn: the standard tone's half-amplitude instants; the classic one's
// first and last sounding frames, the first counted as the frame before it (a tone's first sample is 0) and the
// last as the frame after it, where its segment ends.
std::vector<double> EdgesInSamples(const std::vector<double>& left, KeyingShape keying) {
  if (keying == KeyingShape::Standard)
    return envelope::HalfAmplitudeInstants(envelope::Envelope(left, kTone_hz, kVolume));
  std::vector<double> edges;
  for (std::size_t j = 0; j < left.size(); ++j) {
    const bool sounding = left[j] != 0;
    // A tone's own zero crossings last a frame at most: a silence of 3 frames or more lies between tones.
    const bool silentAhead = j + 3 >= left.size() || (left[j + 1] == 0 && left[j + 2] == 0 && left[j + 3] == 0);
    if (sounding && edges.size() % 2 == 0) edges.push_back(static_cast<double>(j) - 1);
    else if (sounding && silentAhead && edges.size() % 2 == 1) edges.push_back(static_cast<double>(j) + 1);
  }
  return edges;
}

struct MarksCase {
  KeyingShape keying;
  int32_t unit_ms;
};

class KeyMarks : public testing::TestWithParam<MarksCase> {};

TEST_P(KeyMarks, LieOnTheEdgesTheSamplesShowAndTheFirstToneStartsWhereTheSoundDoes) {
  const auto [keying, unit_ms] = GetParam();
  const synthesis::Sound sound = synthesis::BuildMarkedSound(
      {.unit_ms = unit_ms, .tone_hz = kTone_hz, .left_volume = kVolume, .right_volume = kVolume, .keying = keying},
      "paris 73 ar");
  const std::vector<double> left = LeftChannel(*sound.image);
  ASSERT_EQ(sound.timeline.frame_count, static_cast<int64_t>(left.size()));

  const std::vector<double> edges = EdgesInSamples(left, keying);
  const std::vector<synthesis::KeyMark>& marks = sound.timeline.marks;
  ASSERT_EQ(marks.size(), edges.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].down, i % 2 == 0) << "mark " << i;
    EXPECT_NEAR(static_cast<double>(marks[i].frame), edges[i], 1.0) << "mark " << i;
  }

  ASSERT_TRUE(sound.timeline.first_tone_frame);
  const auto firstSounding = std::find_if(left.begin(), left.end(), [](double s) { return s != 0; }) - left.begin();
  // The segment's first sample is 0 (its phase starts there), a standard edge's second one rounds to 0 as well.
  EXPECT_GE(firstSounding, *sound.timeline.first_tone_frame + 1);
  EXPECT_LE(firstSounding, *sound.timeline.first_tone_frame + 2);
  EXPECT_EQ(marks.front().frame - *sound.timeline.first_tone_frame, synthesis::KeyMarkInsetFrames(keying));
}

// A key line keyed from the marks alone sends the text: the same decoder as for the sound reads them.
TEST_P(KeyMarks, DecodeToTheText) {
  const auto [keying, unit_ms] = GetParam();
  const synthesis::Sound sound = synthesis::BuildMarkedSound(
      {.unit_ms = unit_ms, .tone_hz = kTone_hz, .left_volume = kVolume, .right_volume = 0, .keying = keying},
      "cq de k1abc");
  std::vector<testsupport::KeyingRun> runs;
  int64_t previous = 0;
  for (const synthesis::KeyMark& mark : sound.timeline.marks) {
    runs.push_back({!mark.down, static_cast<std::size_t>(previous), static_cast<std::size_t>(mark.frame - previous)});
    previous = mark.frame;
  }
  EXPECT_EQ(testsupport::DecodeMorse(runs, testsupport::FramesOf(unit_ms)), "CQ DE K1ABC");
}

INSTANTIATE_TEST_SUITE_P(BothKeyingsAtSeveralSpeeds, KeyMarks,
                         testing::Values(MarksCase{KeyingShape::Classic, 55}, MarksCase{KeyingShape::Classic, 80},
                                         MarksCase{KeyingShape::Classic, 110}, MarksCase{KeyingShape::Standard, 55},
                                         MarksCase{KeyingShape::Standard, 80}, MarksCase{KeyingShape::Standard, 110}),
                         [](const testing::TestParamInfo<MarksCase>& info) {
                           return std::string(info.param.keying == KeyingShape::Standard ? "Standard" : "Classic") +
                                  std::to_string(info.param.unit_ms) + "ms";
                         });

TEST(KeyMarks, ASoundOfSilenceAloneHasNone) {
  const synthesis::Sound sound = synthesis::BuildMarkedSound({80, 850, 30000, 0}, " ");
  EXPECT_TRUE(sound.timeline.marks.empty());
  EXPECT_FALSE(sound.timeline.first_tone_frame);
  EXPECT_EQ(sound.timeline.frame_count * 4 + kHeaderSize, static_cast<int64_t>(sound.image->Size()));
}

// Each text of a programme is kept with its unit where its first segment begins: the first after the leading gap,
// the next after the pause; the carrier's tone lies in none.
TEST(KeyMarks, EachTextIsKeptWithItsUnitWhereItBegins) {
  const synthesis::SoundSettings sound{80, 850, 30000, 0, KeyingShape::Standard};
  const synthesis::ProgrammeSound programme(
      synthesis::ParseProgramme("text e; pause 1 s; speed 60 ms; text t; carrier 1 s").messages.front(), sound);
  const synthesis::Timeline& timeline = programme.KeyTimeline();
  const int64_t leadingGap = synthesis::SegmentFrameCount(synthesis::kLeadingGap, 80);
  const int64_t afterE = synthesis::TimelineOf(KeyingShape::Standard, 80, "10").frame_count;
  ASSERT_EQ(timeline.texts.size(), 2u);
  EXPECT_EQ(timeline.texts[0], (synthesis::Timeline::Text{leadingGap, 80, "10"}));
  EXPECT_EQ(timeline.texts[1], (synthesis::Timeline::Text{afterE + 44100, 60, "30"}));
  EXPECT_EQ(timeline.marks.size(), 6u) << "a dot, a dash and the carrier";
  const std::vector<synthesis::Timeline::Text> classic{
      {synthesis::SegmentFrameCount(synthesis::kLeadingGap, 55), 55, "1310"}};
  EXPECT_EQ(synthesis::TimelineOf(KeyingShape::Classic, 55, "1310").texts, classic);
}

}  // namespace
