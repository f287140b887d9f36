#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Reference.h"
#include "synthesis/FixedMessage.h"
#include "synthesis/MorseEncoder.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace {

constexpr std::size_t kHeaderSize = 46;

std::uint32_t UInt32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Stands in for the main window: a text box whose text can change whenever events run, a progress bar and an
// event pump, all writing down what is asked of them, and when, in one log.
class FakeWindow : public synthesis::MessageSource, public synthesis::ProgressSink, public synthesis::EventPump {
 public:
  explicit FakeWindow(std::string text) : text_(std::move(text)) {}

  // The text the box holds from the given run of events onwards (1 for the first).
  void ChangeTextAt(int eventRun, std::string text) { changes_.emplace_back(eventRun, std::move(text)); }

  std::string CurrentText() const override {
    log_.push_back("text " + text_);
    return text_;
  }
  void SetMaximum(int maximum) override { log_.push_back("maximum " + std::to_string(maximum) + ImageSize()); }
  void SetPosition(int position) override { log_.push_back("position " + std::to_string(position) + ImageSize()); }
  void RunPendingEvents() override {
    ++eventRuns_;
    log_.push_back("events");
    for (const auto& [eventRun, text] : changes_)
      if (eventRun == eventRuns_) text_ = text;
  }

  const std::vector<std::string>& Log() const { return log_; }

 private:
  static std::string ImageSize() { return " at " + std::to_string(synthesis::WaveImage->Size()); }

  std::string text_;
  std::vector<std::pair<int, std::string>> changes_;
  int eventRuns_ = 0;
  mutable std::vector<std::string> log_;
};

class WaveBuilder : public testing::Test {
 protected:
  void TearDown() override { synthesis::WaveImage.reset(); }

  static synthesis::SoundSettings Sound(int32_t unit_ms, const reference::Voice& voice = kDefaultVoice) {
    return {unit_ms, voice.frequency_hz, voice.leftVolume, voice.rightVolume};
  }

  static std::vector<std::uint8_t> Build(std::string text, const synthesis::SoundSettings& sound) {
    synthesis::NoProgress progress;
    synthesis::NoEvents events;
    synthesis::BuildWaveImage(sound, synthesis::FixedMessage(std::move(text)), progress, events);
    const auto bytes = synthesis::WaveImage->Bytes();
    return {bytes.begin(), bytes.end()};
  }

  static std::vector<std::uint8_t> Build(std::string text, int32_t unit_ms, const reference::Voice& voice = kDefaultVoice) {
    return Build(std::move(text), Sound(unit_ms, voice));
  }

  static constexpr reference::Voice kDefaultVoice{850, 30000, 0};
};

TEST_F(WaveBuilder, SizesInTheHeaderAreThoseOfTheImage) {
  struct Case {
    std::string text;
    int32_t unit_ms;
    std::uint32_t dataSize;
  };
  const Case cases[] = {
      {"", 80, 42336},         {"e", 80, 112896},         {"T", 55, 97012},
      {"sos", 80, 508032},     {"sos", 55, 349228},       {std::string(40, '0'), 110, 17909892},
      {"???", 80, 42336},      {"\x80\xff", 80, 42336},
      // 97 ms: a unit is 4277 frames but 3 units 12833 and 5 units 21388. The leading and two letter gaps, two
      // dashes, four dots and one word gap.
      {"a b", 97, 4 * (3 * 12833 + 2 * (12833 + 4277) + 4 * 2 * 4277 + 21388)},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> image = Build(c.text, c.unit_ms);
    EXPECT_EQ(image.size(), kHeaderSize + c.dataSize) << c.text << " at " << c.unit_ms;
    EXPECT_EQ(UInt32At(image, 4), image.size() - 8) << c.text;
    EXPECT_EQ(UInt32At(image, 42), c.dataSize) << c.text;
    EXPECT_EQ(synthesis::WaveImage->Position(), 0u) << c.text;
  }
}

TEST_F(WaveBuilder, HeaderOfTheLetterE) {
  const std::vector<std::uint8_t> expected{
      'R', 'I', 'F', 'F', 0x26, 0xb9, 0x01, 0x00,  // 112934
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',      //
      18, 0, 0, 0,                                 // format record size
      1, 0, 2, 0,                                  // PCM, two channels
      0x44, 0xac, 0x00, 0x00,                      // 44100 frames per second
      0x10, 0xb1, 0x02, 0x00,                      // 176400 bytes per second
      4, 0, 16, 0, 0, 0,                           // block align, bits per sample, no extra bytes
      'd', 'a', 't', 'a', 0x00, 0xb9, 0x01, 0x00,  // 112896
  };
  const std::vector<std::uint8_t> image = Build("e", 80);
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + kHeaderSize), expected);
}

TEST_F(WaveBuilder, SamplesMatchTheExtendedPrecisionArithmetic) {
  struct Case {
    std::string text;
    int32_t unit_ms;
    reference::Voice voice;
  };
  const Case cases[] = {
      {"", 80, {850, 30000, 0}},
      {"sos", 55, {500, 32767, 32767}},
      {"SOS", 110, {1200, 32767, 0}},
      {"0123456789", 110, {850, 30000, 0}},
      {"k7?x ab", 97, {777, 1, 20000}},
      {"  e  ", 55, {1200, 0, 32767}},
      {"paris", 80, {500, 0, 0}},
      {"\xC4\xE9t\xFF", 63, {1013, 12345, 23456}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> image = Build(c.text, c.unit_ms, c.voice);
    std::string elements;
    for (const char character : c.text) elements += synthesis::EncodeCharacter(character);
    const auto samples = reference::Samples(std::span(image).subspan(kHeaderSize));
    EXPECT_EQ(reference::FirstDifference(samples, reference::Message(elements, c.unit_ms, c.voice)), "")
        << "\"" << c.text << "\" at " << c.unit_ms << " ms, " << c.voice.frequency_hz << " Hz";
  }
}

TEST_F(WaveBuilder, ReadsTheTextOncePerCharacterAfterEventsAndAdvancesProgressBeforeEachElement) {
  FakeWindow window("ten");
  synthesis::BuildWaveImage(Sound(80), window, window, window);

  // Before element i lie the header, the leading letter gap of 240 ms and the elements before it:
  // t "30", e "10", n "310".
  const std::size_t unit = 4 * 3528, gap = 4 * 10584;
  std::vector<std::string> expected{"text ten", "events", "text ten", "events", "text ten", "events", "text ten",
                                    "maximum 7 at 46"};
  std::size_t size = kHeaderSize + gap;
  const std::size_t elementBytes[] = {gap + unit, gap, 2 * unit, gap, gap + unit, 2 * unit, gap};
  for (int i = 0; i < 7; ++i) {
    expected.push_back("position " + std::to_string(i + 1) + " at " + std::to_string(size));
    size += elementBytes[i];
  }
  EXPECT_EQ(window.Log(), expected);
  EXPECT_EQ(synthesis::WaveImage->Size(), size);
}

TEST_F(WaveBuilder, ATextThatChangesWhileReadIsTakenCharacterByCharacterUpToItsFirstLength) {
  struct Case {
    std::string before;
    int eventRun;
    std::string after;
    std::string heard;
  };
  const Case cases[] = {
      {"tttt", 2, "ee", "te"},  // shrinks: positions 3 and 4 are gone and add nothing
      {"e", 1, "tttt", "t"},     // grows: only the first length is read
      {"ab", 2, "AB", "aB"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> expected = Build(c.heard, 80);
    FakeWindow window(c.before);
    window.ChangeTextAt(c.eventRun, c.after);
    synthesis::BuildWaveImage(Sound(80), window, window, window);
    const auto image = synthesis::WaveImage->Bytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin(), expected.end())) << c.before;
    EXPECT_EQ(std::count(window.Log().begin(), window.Log().end(), "events"), std::ssize(c.before)) << c.before;
  }
}

TEST_F(WaveBuilder, AProsignTypedOverSeveralPositionsIsReadOnePositionAtATime) {
  synthesis::SoundSettings sound = Sound(80);
  sound.characters = synthesis::CharacterSet::WithPunctuation;
  // Before the third position is read "<AR>" has become "<AS>": the prosign heard is <AS>.
  const std::vector<std::uint8_t> expected = Build("<AS>", sound);
  EXPECT_NE(expected, Build("<AR>", sound));
  FakeWindow window("<AR>");
  window.ChangeTextAt(3, "<AS>");
  synthesis::BuildWaveImage(sound, window, window, window);
  const auto image = synthesis::WaveImage->Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin(), expected.end()));
  EXPECT_EQ(std::count(window.Log().begin(), window.Log().end(), "events"), 4);
}

TEST_F(WaveBuilder, EachKeyingRendersItsOwnSegmentsWhateverWasBuiltBefore) {
  // A standard dot at 80 ms is one edge longer than its unit: 3528 + 220 frames, as many as a classic dot at
  // 85 ms. Built after that one, it must not be taken for it.
  synthesis::SoundSettings standard = Sound(80);
  standard.keying = synthesis::KeyingShape::Standard;
  const std::vector<std::uint8_t> first = Build("e", standard);
  Build("e", 85);
  EXPECT_EQ(Build("e", standard), first);
  // And the classic sound stays that of the extended-precision arithmetic after a standard build.
  Build("e", standard);
  const std::vector<std::uint8_t> classicAgain = Build("e", 85);
  EXPECT_EQ(reference::FirstDifference(reference::Samples(std::span(classicAgain).subspan(kHeaderSize)),
                                       reference::Message("10", 85, kDefaultVoice)),
            "");
}

TEST(BuildTone, IsOneShapedToneOfTheLengthAtTheSoundsToneAndVolumes) {
  struct Case {
    int32_t duration_ms;
    reference::Voice voice;
  };
  const Case cases[] = {
      {2000, {850, 30000, 0}},
      {2000, {500, 32767, 32767}},
      {2000, {1200, 0, 12345}},
      {97, {777, 1, 20000}},  // 4277.7 frames: the remainder dropped, as for every segment
      {10, {850, 30000, 30000}},  // shorter than its rise and fall
      {0, {850, 30000, 0}},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const synthesis::MemoryImage> tone =
        synthesis::BuildTone({80, c.voice.frequency_hz, c.voice.leftVolume, c.voice.rightVolume}, c.duration_ms);
    const auto image = tone->Bytes();
    const std::uint32_t dataSize = static_cast<std::uint32_t>(c.duration_ms) * 44100 / 1000 * 4;
    EXPECT_EQ(image.size(), kHeaderSize + dataSize) << c.duration_ms;
    EXPECT_EQ(UInt32At(image, 4), image.size() - 8);
    EXPECT_EQ(UInt32At(image, 42), dataSize);
    EXPECT_EQ(tone->Position(), 0u);
    EXPECT_EQ(reference::FirstDifference(reference::Samples(image.subspan(kHeaderSize)),
                                         reference::Segment(c.duration_ms, c.voice.frequency_hz,
                                                            c.voice.frequency_hz, c.voice.leftVolume,
                                                            c.voice.rightVolume)),
              "")
        << c.duration_ms << " ms, " << c.voice.frequency_hz << " Hz";
  }
}

TEST(BuildTone, HasTheFormatOfEveryImage) {
  const auto tone = synthesis::BuildTone({80, 850, 30000, 0}, 2000);
  const auto message = synthesis::BuildSound({80, 850, 30000, 0}, "e");
  // Everything but the two sizes.
  const auto format = [](std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> bytes(image.begin(), image.begin() + kHeaderSize);
    std::fill_n(bytes.begin() + 4, 4, 0);
    std::fill_n(bytes.begin() + 42, 4, 0);
    return bytes;
  };
  EXPECT_EQ(format(tone->Bytes()), format(message->Bytes()));
}

TEST(BuildTone, RefusesALengthOutOfRangeNamingIt) {
  for (const int32_t duration_ms : {-1, synthesis::kLongestTone_ms + 1}) {
    try {
      synthesis::BuildTone({80, 850, 30000, 0}, duration_ms);
      ADD_FAILURE() << duration_ms << " ms was taken";
    } catch (const std::out_of_range& error) {
      EXPECT_NE(std::string(error.what()).find(std::to_string(duration_ms) + " ms"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(synthesis::BuildTone({80, 850, 30000, 0}, synthesis::kLongestTone_ms)->Size(),
            kHeaderSize + std::size_t{synthesis::kLongestTone_ms} * 44100 / 1000 * 4);
}

}  // namespace
