/*
 * Calls the synthesizer's segment and element functions directly and compares the samples they
 * append to the image in memory with frame counts, a few fixed values and the plain arithmetic of
 * the reference. Image, volumes, frequencies and keying are globals of the synthesis namespace, so
 * a test sets them before it renders. The fixture supplies an empty image before each test and
 * drops it afterwards; the voice stays as the last test left it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Reference.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveImage.h"

namespace {

class ToneSynthesizer : public testing::Test {
 protected:
  void SetUp() override { synthesis::WaveImage = std::make_unique<synthesis::MemoryImage>(); }
  void TearDown() override { synthesis::WaveImage.reset(); }

  static void SetVoice(float tone_hz, float leftVolume, float rightVolume) {
    synthesis::LeftFreq = tone_hz;
    synthesis::RightFreq = tone_hz;
    synthesis::LeftVolume = leftVolume;
    synthesis::RightVolume = rightVolume;
    // The reference knows only the exponential edges of 1000 frames, so comparisons with it need
    // this shape.
    synthesis::Keying = synthesis::KeyingShape::Classic;
  }

  static std::vector<std::int16_t> RenderedSamples() { return reference::Samples(synthesis::WaveImage->Bytes()); }
};

TEST_F(ToneSynthesizer, FrameCountsDropTheRemainderOfEachSegmentOnItsOwn) {
  SetVoice(850, 30000, 0);
  // At 44.1 frames a millisecond, 55 ms is 2425.5 frames and gives 2425. 165 ms is 7276.5 and
  // gives 7276, one more than three times 2425, so a dash cannot be counted as three dots.
  const std::pair<int32_t, int32_t> cases[] = {{80, 3528},  {240, 10584}, {400, 17640},
                                               {55, 2425},  {165, 7276},  {275, 12127}};
  for (const auto& [duration_ms, frameCount] : cases) {
    EXPECT_EQ(synthesis::SegmentFrameCount(duration_ms), frameCount) << duration_ms;
    // The segments pile up in one image, so each is measured by its growth: 4 bytes a frame, two
    // channels of 16 bits.
    const std::size_t before = synthesis::WaveImage->Size();
    synthesis::MakeWaveBit(duration_ms, 850, 850);
    EXPECT_EQ(synthesis::WaveImage->Size() - before, 4u * frameCount) << duration_ms;
    EXPECT_EQ(synthesis::WaveImage->Position(), synthesis::WaveImage->Size());
  }
}

TEST_F(ToneSynthesizer, DotAt850HzBeginsAndEndsOnItsShapedEdgesThenFallsSilent) {
  SetVoice(850, 30000, 0);
  synthesis::Dot(80);
  const std::vector<std::int16_t> samples = RenderedSamples();
  ASSERT_EQ(samples.size(), 2u * (3528 + 3528));
  const auto left = [&](std::size_t frame) { return samples[2 * frame]; };
  const std::vector<std::int16_t> firstLeft{left(0), left(1), left(2), left(3), left(4), left(5)};
  const std::vector<std::int16_t> lastLeft{left(3525), left(3526), left(3527)};
  // Frame 1 has the envelope exp(-4.995), about 0.00677, which times 30000 and the sine 0.1208
  // gives 24.5, rounded to 25. The dot holds 68 whole periods, so its last frame lies one step
  // before a zero: exp(-5) times 30000 times -0.1208 is -24.4, rounded to -24.
  EXPECT_EQ(firstLeft, (std::vector<std::int16_t>{0, 25, 49, 73, 96, 118}));
  EXPECT_EQ(lastLeft, (std::vector<std::int16_t>{-73, -49, -24}));
  for (std::size_t frame = 0; frame < 7056; ++frame) {
    ASSERT_EQ(samples[2 * frame + 1], 0) << "right, frame " << frame;
    if (frame >= 3528) {
      ASSERT_EQ(left(frame), 0) << "left, frame " << frame;
    }
  }
}

TEST_F(ToneSynthesizer, EverySegmentMatchesTheExtendedPrecisionArithmetic) {
  // Volumes change fastest, so a segment of the same length and pitch as the one before must still be
  // rendered afresh. Durations under 46 ms are shorter than their rise and fall together.
  const int32_t durations_ms[] = {1, 22, 45, 55, 80, 97, 165, 330, 550};
  const std::pair<float, float> frequencies[] = {{850, 850}, {500, 1200}, {0, 777}, {1200, 0}, {0, 0}};
  const std::pair<float, float> volumes[] = {{30000, 0}, {32767, 32767}, {0, 0}, {1, 12345}, {30000, 0}};
  // 45 ms is 1984 frames: 1000 of rise, then 984 of fall. 1 ms is 44 frames, all of them in the
  // rise.
  for (const int32_t duration_ms : durations_ms) {
    for (const auto& [leftFrequency, rightFrequency] : frequencies) {
      for (const auto& [leftVolume, rightVolume] : volumes) {
        synthesis::LeftVolume = leftVolume;
        synthesis::RightVolume = rightVolume;
        // A new image each time, so that the samples compared are those of this one segment.
        synthesis::WaveImage = std::make_unique<synthesis::MemoryImage>();
        synthesis::MakeWaveBit(duration_ms, leftFrequency, rightFrequency);
        EXPECT_EQ(reference::FirstDifference(
                      RenderedSamples(),
                      reference::Segment(duration_ms, leftFrequency, rightFrequency, leftVolume, rightVolume)),
                  "")
            << duration_ms << " ms at " << leftFrequency << "/" << rightFrequency << " Hz, volumes " << leftVolume
            << "/" << rightVolume;
      }
    }
  }
}

TEST_F(ToneSynthesizer, ElementsAreTheirToneAndSilenceInUnits) {
  SetVoice(1200, 32767, 1000);
  const reference::Voice voice{1200, 32767, 1000};
  // The symbols are the ones reference::Message reads, each beside the function that must produce
  // the same sound.
  const std::pair<char, void (*)(int32_t)> elements[] = {
      {'1', synthesis::Dot}, {'3', synthesis::Dash}, {'0', synthesis::LetterGap}, {'4', synthesis::WordGap}};
  for (const auto& [symbol, element] : elements) {
    synthesis::WaveImage = std::make_unique<synthesis::MemoryImage>();
    element(55);
    // The reference message begins with the leading letter gap, 165 ms: 7276 frames, not 3 × 2425.
    const std::vector<std::int16_t> expected = reference::Message(std::string(1, symbol), 55, voice);
    EXPECT_EQ(reference::FirstDifference(RenderedSamples(), std::span(expected).subspan(2 * 7276)), "") << symbol;
  }
}

}  // namespace
