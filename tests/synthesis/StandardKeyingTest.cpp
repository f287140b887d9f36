#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Envelope.h"
#include "Reference.h"
#include "tests/support/TestImages.h"

namespace {

constexpr std::size_t kHeaderSize = 46;
constexpr double kFramesPerMillisecond = 44.1;
constexpr float kTone_hz = 1200;
constexpr float kVolume = 32767;

std::vector<std::uint8_t> StandardImage(const std::string& text, int unit_ms) {
  return testsupport::BuildWaveImage(text, {.unit_ms = unit_ms, .tone_hz = kTone_hz, .left_volume = kVolume,
                                            .right_volume = kVolume, .keying = synthesis::KeyingShape::Standard});
}

std::vector<double> LeftChannel(const std::vector<std::uint8_t>& image) {
  const std::vector<std::int16_t> samples = reference::Samples(std::span(image).subspan(kHeaderSize));
  std::vector<double> left;
  for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
  return left;
}

std::vector<double> Envelope(const std::vector<double>& left) { return envelope::Envelope(left, kTone_hz, kVolume); }

using envelope::HalfAmplitudeInstants;

TEST(StandardKeying, DotsDashesAndGapsMeasureTheirUnitsAtHalfAmplitude) {
  // "an e": dot, dash | dash, dot | dot. Between instants: tone, gap, tone, ... in units.
  const std::vector<int> units{1, 1, 3, 3, 3, 1, 1, 7, 1};
  for (int unit_ms = 55; unit_ms <= 110; ++unit_ms) {
    const std::vector<double> instants = HalfAmplitudeInstants(Envelope(LeftChannel(StandardImage("an e", unit_ms))));
    ASSERT_EQ(instants.size(), units.size() + 1) << unit_ms << " ms";
    for (std::size_t i = 0; i < units.size(); ++i) {
      const double measured = instants[i + 1] - instants[i];
      // Whole frames, the remainder dropped as for every segment: to the frame, with the measure's own error.
      const int nominal = units[i] * unit_ms * 441 / 10;
      EXPECT_NEAR(measured, nominal, 0.5) << (i % 2 == 0 ? "tone " : "gap ") << i / 2 << " at " << unit_ms << " ms";
    }
  }
}

TEST(StandardKeying, EdgesAreRaisedCosinesOf5MillisecondsCentredOnTheNominalInstantAndTheHoldIsAtFullVolume) {
  for (const int unit_ms : {55, 80, 110}) {
    const std::vector<double> left = LeftChannel(StandardImage("t", unit_ms));
    const std::vector<double> envelope = Envelope(left);
    const std::vector<double> instants = HalfAmplitudeInstants(envelope);
    ASSERT_EQ(instants.size(), 2u);
    const auto keyDown = static_cast<std::ptrdiff_t>(std::lround(instants[0]));
    const auto keyUp = static_cast<std::ptrdiff_t>(std::lround(instants[1]));
    // The first sound lies half an edge before the key-down instant, the last half an edge after the key-up.
    const auto sounding = [&left](std::ptrdiff_t j) { return left[static_cast<std::size_t>(j)] != 0; };
    const auto first = std::find_if(left.begin(), left.end(), [](double s) { return s != 0; }) - left.begin();
    const auto last = std::find_if(left.rbegin(), left.rend(), [](double s) { return s != 0; }).base() - left.begin();
    EXPECT_NEAR(first, keyDown - 110, 3) << unit_ms;
    EXPECT_NEAR(last, keyUp + 110, 3) << unit_ms;
    EXPECT_TRUE(sounding(keyDown) || sounding(keyDown + 1));
    for (std::ptrdiff_t k = -100; k <= 100; k += 10) {
      const double raisedCosine = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k + 110) / 220);
      EXPECT_NEAR(envelope[static_cast<std::size_t>(keyDown + k)], raisedCosine, 0.01) << "rise " << k;
      EXPECT_NEAR(envelope[static_cast<std::size_t>(keyUp - k)], raisedCosine, 0.01) << "fall " << k;
    }
    // Between the edges the tone holds the volume, and nowhere goes beyond it.
    for (auto j = keyDown + 110; j < keyUp - 110; ++j)
      ASSERT_NEAR(envelope[static_cast<std::size_t>(j)], 1, 0.002) << "frame " << j << " at " << unit_ms;
    const double peak = std::max(*std::max_element(left.begin(), left.end()), -*std::min_element(left.begin(), left.end()));
    EXPECT_LE(peak, kVolume);
  }
}

TEST(StandardKeying, TheImageHoldsTheNominalLengthToAFrameASegment) {
  // "paris " is 50 units from its first key-down to the end of its word gap; the leading gap adds 3. Each of its
  // 35 segments (the leading gap, 2 per dot or dash, 1 per gap) is cut to a frame.
  for (int unit_ms = 55; unit_ms <= 110; ++unit_ms) {
    const std::vector<std::uint8_t> image = StandardImage("paris ", unit_ms);
    const std::uint32_t dataSize = image[42] | image[43] << 8 | image[44] << 16 | image[45] << 24;
    EXPECT_EQ(dataSize, image.size() - kHeaderSize) << unit_ms;
    EXPECT_EQ(image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24, image.size() - 8) << unit_ms;
    const double nominalFrames = 53 * unit_ms * kFramesPerMillisecond;
    EXPECT_NEAR(dataSize / 4, nominalFrames, 35) << unit_ms;
    // A whole number of frames per unit makes every segment exact.
    if (unit_ms % 10 == 0) {
      EXPECT_EQ(dataSize, 53 * 4 * static_cast<std::uint32_t>(unit_ms * 441 / 10)) << unit_ms;
    }
  }
}

}  // namespace
