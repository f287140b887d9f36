/*
 * Checks the speed arithmetic and its wording against rendered sound: each unit length and keying
 * is rendered, one word's duration is measured in frames, and the unit count and words per minute
 * derived from it must match what synthesis reports.
 */
#include "synthesis/Speed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "tests/support/TestImages.h"

namespace {

constexpr double kFramesPerSecond = 44100;
constexpr std::size_t kBytesPerFrame = 4;

// The 46 header bytes are counted too, as 11 frames after truncation; they cancel when two counts
// are subtracted.
std::size_t FrameCount(const std::string& text, int unit_ms, synthesis::KeyingShape keying) {
  return testsupport::BuildWaveImage(text, {.unit_ms = unit_ms, .keying = keying}).size() / kBytesPerFrame;
}

struct SpeedCase {
  int unit_ms;
  synthesis::KeyingShape keying;
};

void PrintTo(const SpeedCase& c, std::ostream* os) {
  *os << c.unit_ms << " ms, " << (c.keying == synthesis::KeyingShape::Classic ? "classic" : "standard");
}

class Speed : public testing::TestWithParam<SpeedCase> {};

// A word by the PARIS method is measured in a real render: "PARIS PARIS " is one "PARIS " longer than "PARIS ",
// which leaves out the silence before the first element and the header.
TEST_P(Speed, TheTextCountsWordsAsLongAsParisRendered) {
  const auto [unit_ms, keying] = GetParam();
  const auto wordFrames =
      static_cast<double>(FrameCount("PARIS PARIS ", unit_ms, keying) - FrameCount("PARIS ", unit_ms, keying));
  // Segments are cut to whole frames, so at 55 ms (2425.5 frames a unit) the quotient falls just
  // short of a whole number; rounding absorbs that.
  EXPECT_EQ(synthesis::ParisUnits(keying), std::lround(wordFrames / (kFramesPerSecond * unit_ms / 1000)));

  const double measured_wpm = 60 / (wordFrames / kFramesPerSecond);
  std::string expected =
      std::to_string(unit_ms) + " ms per unit, about " + std::to_string(std::lround(measured_wpm)) + " wpm";
  // The unrounded speed decides. Standard keying at 60 ms takes 50 units, 132300 frames or 3 s,
  // exactly 20 wpm, and gets no note; at 55 ms it does.
  if (measured_wpm > 20)
    expected += ", above the 20 wpm that US rules allow for an automatic identification (47 CFR 97.119(b)(1))";
  EXPECT_EQ(synthesis::SpeedText(unit_ms, keying), expected) << "measured " << measured_wpm << " wpm";
}

constexpr auto kClassic = synthesis::KeyingShape::Classic;
constexpr auto kStandard = synthesis::KeyingShape::Standard;
INSTANTIATE_TEST_SUITE_P(BothKeyings, Speed,
                         testing::Values(SpeedCase{55, kClassic}, SpeedCase{60, kClassic}, SpeedCase{80, kClassic},
                                         SpeedCase{110, kClassic}, SpeedCase{55, kStandard},
                                         SpeedCase{60, kStandard}, SpeedCase{80, kStandard},
                                         SpeedCase{110, kStandard}),
                         [](const testing::TestParamInfo<SpeedCase>& info) {
                           // GoogleTest needs unique names of letters, digits or underscores here,
                           // such as Classic55ms.
                           return std::string(info.param.keying == kClassic ? "Classic" : "Standard") +
                                  std::to_string(info.param.unit_ms) + "ms";
                         });

}  // namespace
