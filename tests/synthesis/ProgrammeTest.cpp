// Programmes: their written form, the presets, and the sound they make, measured on its samples.

#include "synthesis/Programme.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "synthesis/MessageText.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"
#include "synthesis/WaveBuilder.h"
#include "tests/support/TemporaryFolder.h"

namespace synthesis {
namespace {

namespace fs = std::filesystem;

// The full level of the left channel in these tests; the right one stays at 0. Decibels() measures
// against it, so a tone at full level has a peak near 30000 and reads as 0 dB.
constexpr float kVolume = 30000;

SoundSettings Sound(KeyingShape keying = KeyingShape::Classic, std::int32_t unit_ms = 80) {
  return {unit_ms, 850, kVolume, 0, keying, CharacterSet::LettersAndDigits};
}

// The image as a stream gives it: NextPiece() is asked until it returns an empty piece, which
// marks the end, and the pieces are joined in the order they come.
std::vector<std::uint8_t> Pieces(const Message& message, const SoundSettings& sound) {
  ProgrammeSound programme(message, sound);
  std::vector<std::uint8_t> bytes;
  for (auto piece = programme.NextPiece(); !piece.empty(); piece = programme.NextPiece())
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  // The size is known before the last piece is made and goes into the header, so the bytes that
  // come must add up to it exactly.
  EXPECT_EQ(bytes.size(), programme.ImageByteCount());
  return bytes;
}

// The image built in one go, copied into a vector so that it compares directly with what Pieces()
// gives.
std::vector<std::uint8_t> Whole(const Message& message, const SoundSettings& sound) {
  const auto image = ProgrammeSound(message, sound).WholeImage();
  return {image->Bytes().begin(), image->Bytes().end()};
}

// The left channel's samples of an image.
std::vector<std::int16_t> LeftSamples(const std::vector<std::uint8_t>& image) {
  std::vector<std::int16_t> samples;
  // A frame is four bytes, left then right, low byte first. The step passes over the right sample,
  // and `at + 3` keeps a frame cut short at the end from being read.
  for (std::size_t at = kWaveHeaderSize; at + 3 < image.size(); at += kBytesPerFrame)
    samples.push_back(static_cast<std::int16_t>(image[at] | (image[at + 1] << 8)));
  return samples;
}

// One stretch of sound as measured on the samples, not as planned. Its length runs from the first
// to the last sample that is not 0, so it can fall a frame or so short of the segment that made
// it.
struct Tone {
  std::int64_t first_frame;
  std::int64_t frame_count;
  double peak;  // of the tone's middle half
};

// The tones of a classic image: from a tone's first sample that is not 0 to its last, split where 100 frames in a
// row are 0 (a sine at 850 Hz crosses 0 once in some 26 frames, never twice in a row).
std::vector<Tone> Tones(const std::vector<std::int16_t>& samples) {
  std::vector<Tone> tones;
  // Far enough below 0 that the first sounding sample opens a tone even at frame 0: 0 - (-1000) is
  // more than 100. Without that, tones.back() below would be called on an empty vector.
  std::int64_t last = -1000;
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(samples.size()); ++j) {
    if (samples[j] == 0) continue;
    if (j - last > 100) tones.push_back({j, 0, 0});
    // Extended at each sample that is not 0, so zero crossings inside a tone count towards its
    // length and the silence after it does not.
    tones.back().frame_count = j - tones.back().first_frame + 1;
    last = j;
  }
  for (Tone& tone : tones) {
    // The quarters at either end are left out, which keeps the rise and fall of the envelope away
    // from the peak. A tone of 44100 frames is measured from its frame 11025 up to, but not
    // including, 33075.
    for (std::int64_t j = tone.first_frame + tone.frame_count / 4; j < tone.first_frame + 3 * tone.frame_count / 4; ++j)
      tone.peak = std::max(tone.peak, std::abs(static_cast<double>(samples[j])));
  }
  return tones;
}

// The level relative to kVolume: a peak of 30000 gives 0 dB, one of 3000 gives -20 dB. A peak of 0
// gives minus infinity, which no EXPECT_NEAR here accepts.
double Decibels(double peak) { return 20 * std::log10(peak / kVolume); }

// The refusal's words, or an empty string when the text is taken. Another kind of exception is not
// caught here and fails the test that called.
std::string ErrorOf(std::string_view written) {
  try {
    ParseProgramme(written);
  } catch (const ProgrammeError& error) {
    return error.what();
  }
  return "";
}

TEST(ProgrammeWrittenForm, ReadsEveryPartOneALineOrSeparatedBySemicolons) {
  // Keywords may be in capitals, and the spaces around a semicolon do not belong to the text. A
  // unit is 1200 ms divided by the words a minute: 22 wpm gives 54.5, kept as 54, so both speeds
  // here read as the same part.
  const Programme programme = ParseProgramme(
      "# a controller beacon\n"
      "TEXT vvv de DL0ABC ; speed 22 wpm; speed 54 ms\n"
      "carrier 25 s; carrier 1500ms; pause 2 min; carrier 1 h\n"
      "level -10 dB; level -2.5 db; level 0 dB\n"
      "utc\n"
      "file /run/beacon/volts 7 10min NO VOLT\n"
      "hop 14.100 MHz; hop 144430 kHz; hop 7030000 Hz\n"
      "message\n"
      "text JO62QM\n");
  // Durations are held in milliseconds and frequencies in whole Hz, whatever unit was written: 2
  // min is 120'000, 10min is 600'000 and 144430 kHz is 144'430'000.
  const Message first{{TextPart{"vvv de DL0ABC"}, SpeedPart{54}, SpeedPart{54}, CarrierPart{25'000}, CarrierPart{1500},
                       PausePart{120'000}, CarrierPart{3'600'000}, LevelPart{-10}, LevelPart{-2.5}, LevelPart{0},
                       UtcField{}, FileField{"/run/beacon/volts", 7, 600'000, "NO VOLT"}, BandHop{14'100'000},
                       BandHop{144'430'000}, BandHop{7'030'000}}};
  // The comment line and the word "message" leave no part behind; the latter just starts the
  // second message.
  EXPECT_EQ(programme, (Programme{{first, Message{{TextPart{"JO62QM"}}}}}));
  // The written form need not be the text that was read, since units and comments may differ, but
  // reading it must give an equal programme.
  EXPECT_EQ(ParseProgramme(WrittenForm(programme)), programme);
}

TEST(ProgrammeWrittenForm, RefusesWithThePartNamedAndTheRemedy) {
  // `said` is a fragment of the refusal, so the rest of the sentence may change freely. The number
  // of twenty nines does not fit 64 bits and must get the same answer as a malformed one, not wrap
  // to a small duration.
  const struct {
    std::string written;
    std::string said;
  } cases[] = {
      {"text A; beep 3", "part 2, \"beep 3\": unknown part; a part is text, speed"},
      {"carrier 61 min", "part 1, \"carrier 61 min\": the carrier is longer than the hour"},
      {"carrier 2 h", "split it in parts of an hour"},
      {"carrier 99999999999999999999 ms", "the carrier takes a whole number and a unit"},
      {"pause 3 days", "the pause takes a whole number and a unit of ms, s, min or h"},
      {"speed 70 wpm", "the speed is outside 20 to 240 ms a unit (5 to 60 wpm)"},
      {"speed 19 ms", "the speed is outside"},
      {"level 3 dB", "a level is 0 dB (full) down to -60 dB"},
      {"level -61 dB", "down to -60 dB"},
      {"level -10", "level takes a number of dB below full"},
      {"hop 14.1000005 MHz", "finer than 1 Hz"},
      {"hop 14.100", "hop takes a frequency in Hz, kHz, MHz or GHz"},
      {"file /run/volts 41 10min X", "a field is 1 to 40 characters long"},
      {"file /run/volts 3 10min TOOLONG", "the fallback text is longer than the field's 3 characters"},
      {"file run/volts 3 10min X", "must be absolute"},
      {"file /run/volts 3", "file takes PATH LENGTH AGE FALLBACK"},
      {"utc now", "utc takes nothing after it"},
      {"text", "text needs the words to send"},
      {"message; text A", "part 1, \"message\": the message before it has no parts"},
      {"text A; message", "the last message has no parts"},
      {"# nothing\n;;", "the programme has no parts"},
      {std::string(kLongestWrittenProgramme + 1, ' '), "it may have at most 65536"},
  };
  for (const auto& [written, said] : cases) {
    // Cut short because the last case is 65537 spaces long.
    SCOPED_TRACE(written.substr(0, 60));
    // A text that is wrongly taken fails here too: ErrorOf() then gives an empty string, in which
    // no fragment is found.
    EXPECT_NE(ErrorOf(written).find(said), std::string::npos) << ErrorOf(written);
  }
  EXPECT_EQ(ErrorOf("text A\x01"), "");  // a text's characters are the encoder's business, not the parser's
  // Control characters in a quoted part are shown as question marks, one for each, so that a
  // refusal stays printable on one line.
  EXPECT_NE(ErrorOf("zap\x01\x02").find("\"zap??\""), std::string::npos);
}

TEST(ProgrammeRotation, TheSlotNumberChoosesTheMessageInTurn) {
  const Programme programme = ParseProgramme("text A; message; text B; message; text C");
  // The expected letters begin at slot -1, hence the index slot + 1. Slot -1 must give the last
  // message, C: a plain remainder would be negative there and point before the first message.
  const std::string expected[] = {"C", "A", "B", "C", "A", "B"};
  for (std::int64_t slot = -1; slot <= 4; ++slot)
    EXPECT_EQ(std::get<TextPart>(MessageForSlot(programme, slot).parts[0]).text, expected[slot + 1]) << slot;
  // A slot number beyond 32 bits, and a multiple of 3, so it falls on the first message. Comparing
  // addresses shows that the programme's own message is returned and not a copy.
  EXPECT_EQ(&MessageForSlot(programme, 3'000'000'000'000), &programme.messages[0]);
}

TEST(ProgrammePresets, TheHfChainTakesItsSlotAndBandsFromTheCall) {
  // Slot 0 means that none was given, so the slot comes from the call. The call may be in small
  // letters and is sent in capitals.
  const Preset first = HfChainPreset("4u1un", 0);
  // The cycle is 180 s, cut into 18 slots of 10 s. This call has slot 1, so it starts at 0 on the
  // first band and moves one slot later with each of the five bands.
  EXPECT_EQ(first.schedule, (PresetSchedule{180, {0, 10, 20, 30, 40}, 10}));
  ASSERT_EQ(first.programme.messages.size(), 5u);
  // The hop comes first in each message, so that the band is set before anything sounds, and the
  // speed comes before the call it applies to.
  for (std::size_t band = 0; band < 5; ++band) {
    const Message& message = first.programme.messages[band];
    EXPECT_EQ(message.parts[0], Part(BandHop{kHfChainBands_hz[band]}));
    EXPECT_EQ(message.parts[1], Part(SpeedPart{54}));
    EXPECT_EQ(message.parts[2], Part(TextPart{"4U1UN"}));
  }
  // The last slots wrap into the next cycle's first seconds.
  EXPECT_EQ(HfChainPreset("YV5B", 0).schedule.offsets_s, (std::vector<std::int32_t>{170, 0, 10, 20, 30}));
  // Slot 15 starts at (15 - 1) * 10 = 140 s; the fifth band would fall at 180 s and wraps to 0.
  EXPECT_EQ(HfChainPreset("CS3B", 0).schedule.offsets_s, (std::vector<std::int32_t>{140, 150, 160, 170, 0}));
  // A call without a slot of its own takes the one given: slot 4 starts at (4 - 1) * 10 = 30 s.
  EXPECT_EQ(HfChainPreset("DL0ABC", 4).schedule.offsets_s, (std::vector<std::int32_t>{30, 40, 50, 60, 70}));
  EXPECT_EQ(ParseProgramme(WrittenForm(first.programme)), first.programme);

  // The first two cases differ in the slot alone: 0 asks for the call's own slot, which this call
  // lacks, while 19 is out of range whatever the call.
  const struct {
    std::string call;
    int slot;
    std::string said;
  } refusals[] = {
      {"DL0ABC", 0, "has no slot in the HF beacon chain; give its slot, 1 to 18"},
      {"DL0ABC", 19, "the HF chain has slots 1 to 18"},
      {"DL0/P", 1, "is no call sign"},
      {"ABC", 1, "is no call sign"},
  };
  for (const auto& [call, slot, said] : refusals) {
    try {
      HfChainPreset(call, slot);
      // Reached when nothing was thrown. Without it, a call wrongly taken would pass the test in
      // silence.
      ADD_FAILURE() << call << " was taken";
    } catch (const ProgrammeError& error) {
      EXPECT_NE(std::string(error.what()).find(said), std::string::npos) << error.what();
    }
  }
}

TEST(ProgrammePresets, TheVhfBeaconChecksItsLocator) {
  const Preset preset = VhfPreset("dl0abc", "jo62qm", true);
  // Unlike the HF chain, this message has no hop. The call and locator are written in capitals
  // although they were given in small letters.
  EXPECT_EQ(preset.programme, ParseProgramme("speed 100 ms; text DL0ABC JO62QM; carrier 25 s"));
  // The last argument chooses the odd minute: in a cycle of 120 s the transmission starts at 60 s
  // and has 60 s to itself.
  EXPECT_EQ(preset.schedule, (PresetSchedule{120, {60}, 60}));
  // These reach the ends of the ranges: R is the last letter of the first pair, X the last of the
  // third, and the digits go to 9. Small letters are as good as capitals.
  for (const char* good : {"JO62", "jo62qm", "RR99XX99", "AA00aa00"}) EXPECT_NO_THROW(CheckLocator(good)) << good;
  // Characters are numbered from 1 in the refusals. The first two cases fail on their length, the
  // others on the first character that is of the wrong kind or out of range.
  const struct {
    std::string locator;
    std::string said;
  } refusals[] = {
      {"JO6", "has 3 characters; a Maidenhead locator has 4, 6 or 8"},
      {"JO62Q", "has 5 characters"},
      {"JS62", "\"S\" as its character 2, where a Maidenhead locator has a letter A to R"},
      {"J062", "\"0\" as its character 2"},
      {"JOA2", "character 3, where a Maidenhead locator has a digit"},
      {"JO62QY", "character 6, where a Maidenhead locator has a letter A to X"},
      {"JO62QMA5", "character 7, where a Maidenhead locator has a digit"},
  };
  for (const auto& [locator, said] : refusals) {
    try {
      CheckLocator(locator);
      ADD_FAILURE() << locator << " was taken";
    } catch (const ProgrammeError& error) {
      EXPECT_NE(std::string(error.what()).find(said), std::string::npos) << error.what();
    }
  }
}

TEST(ProgrammePresets, AMessageLongerThanItsSlotIsRefused) {
  EXPECT_NO_THROW(CheckFitsSlot(HfChainPreset("VK6RBP", 0), Sound()));
  EXPECT_NO_THROW(CheckFitsSlot(VhfPreset("DL0ABC", "JO62QM45", false), Sound()));
  try {
    // At 54 ms a unit, nine Qs of 13 units and a zero of 19 come to 136 units, over 7 s before the
    // gaps between them are counted. The four dashes of a second each then take the message past
    // its 10 s.
    CheckFitsSlot(HfChainPreset("QQ0QQQQQQQ", 1), Sound());
    ADD_FAILURE() << "a call of 10 slow letters fits";
  } catch (const ProgrammeError& error) {
    EXPECT_NE(std::string(error.what()).find("message 1 lasts"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("longer than its slot of 10 s"), std::string::npos) << error.what();
  }
}

TEST(ProgrammeSound, APlainTextIsTheImageOfTheTextByteForByte) {
  for (const KeyingShape keying : {KeyingShape::Classic, KeyingShape::Standard}) {
    // 55 and 110 are the shortest and longest unit that keyquill-render takes.
    for (const std::int32_t unit_ms : {55, 80, 110}) {
      const SoundSettings sound = Sound(keying, unit_ms);
      const Message message = ParseProgramme("text CQ DE DL0ABC 73").messages[0];
      // BuildSound() is given the converted text, not the UTF-8 string, and serves as the
      // yardstick for both the streamed and the whole image.
      const auto image = BuildSound(sound, FromUtf8("CQ DE DL0ABC 73").bytes);
      const std::vector<std::uint8_t> expected(image->Bytes().begin(), image->Bytes().end());
      EXPECT_EQ(Pieces(message, sound), expected) << unit_ms;
      EXPECT_EQ(Whole(message, sound), expected) << unit_ms;
    }
  }
}

TEST(ProgrammeSound, ThePiecesAreTheWholeImage) {
  // The second programme is about edges: a carrier of 1 ms has some 44 frames, too few for a full
  // rise and fall, and one of 0 s has none, yet neither may shift the pieces after it.
  const char* programmes[] = {
      "text VVV; speed 110 ms; text DE DL0ABC; pause 1 s; level -6 dB; carrier 3 s; speed 20 ms; text 5NN",
      "carrier 2 s; carrier 1 ms; pause 1 ms; carrier 0 s; level -60 dB; carrier 1 s",
      "speed 12 wpm; text DL0ABC JO62QM; carrier 25 s",
  };
  for (const char* written : programmes) {
    for (const KeyingShape keying : {KeyingShape::Classic, KeyingShape::Standard}) {
      SCOPED_TRACE(written);
      const Message message = ParseProgramme(written).messages[0];
      // Each side builds its own ProgrammeSound, because asking for pieces moves a sound on
      // towards its end.
      EXPECT_EQ(Pieces(message, Sound(keying)), Whole(message, Sound(keying)));
    }
  }
  // Every message of the HF chain, the same way.
  for (const Message& message : HfChainPreset("4U1UN", 0).programme.messages)
    EXPECT_EQ(Pieces(message, Sound()), Whole(message, Sound()));
}

TEST(ProgrammeSound, TheHfChainSendsItsCallAt54msThenFourDashesStepping10dB) {
  const Preset preset = HfChainPreset("4U1UN", 0);
  const ProgrammeSound sound(preset.programme.messages[2], Sound());
  // The hop is the message's first part, but its mark stands after the leading gap. That gap is
  // measured at the 80 ms of the settings, as the 54 ms speed comes later in the message.
  EXPECT_EQ(sound.Hops(), (std::vector<HopMark>{{SegmentFrameCount(kLeadingGap, 80), 21'150'000}}));
  const std::vector<Tone> tones = Tones(LeftSamples(Pieces(preset.programme.messages[2], Sound())));
  // 4U1UN: ....- ..- .---- ..- -. is 18 tones, then the dashes.
  ASSERT_EQ(tones.size(), 22u);
  // 2381 frames. The checks allow two more or less, since a sine starts at 0 and the samples at a
  // tone's ends may round to 0.
  const std::int64_t dot_frames = 54 * kFramesPerSecond / 1000;
  // Tones 0 to 3 are the dots of the 4 and tone 4 is its dash; tone 5 is the first dot of the U.
  for (const int dot : {0, 1, 2, 3, 5}) EXPECT_NEAR(tones[dot].frame_count, dot_frames, 2) << dot;
  EXPECT_NEAR(tones[4].frame_count, 3 * dot_frames, 2);
  const double levels_dB[] = {0, -10, -20, -30};
  for (int dash = 0; dash < 4; ++dash) {
    const Tone& tone = tones[18 + dash];
    // The tolerance is 44 frames, about a millisecond.
    EXPECT_NEAR(tone.frame_count, kFramesPerSecond, kFramesPerSecond / 1000) << dash;
    EXPECT_NEAR(Decibels(tone.peak), levels_dB[dash], 0.1) << dash;
  }
  // The leading gap and the closing silence count as well: the whole image has to fit the slot.
  EXPECT_LE(sound.FrameCount(), std::int64_t{kHfChainSlot_s} * kFramesPerSecond);
}

TEST(ProgrammeSound, TheVhfBeaconSendsCallAndLocatorThen25sOfCarrier) {
  const Message message = VhfPreset("DL0ABC", "JO62QM", false).programme.messages[0];
  const std::vector<Tone> tones = Tones(LeftSamples(Pieces(message, Sound())));
  ASSERT_FALSE(tones.empty());
  // The last tone must be one unbroken stretch of 1,102,500 frames. A gap or a restart inside the
  // carrier would split it or shorten it.
  EXPECT_NEAR(tones.back().frame_count, 25 * kFramesPerSecond, kFramesPerSecond / 1000);
  EXPECT_NEAR(Decibels(tones.back().peak), 0, 0.1);
  // The tones before it are the call and the locator at 100 ms a unit, a dot of 4410 frames: D is -.., 3 units then 1.
  EXPECT_NEAR(tones[0].frame_count, 3 * 4410, 2);
  EXPECT_NEAR(tones[1].frame_count, 4410, 2);
  const std::vector<Tone> text = Tones(LeftSamples(Whole(ParseProgramme("speed 100 ms; text DL0ABC JO62QM").messages[0],
                                                         Sound())));
  // The same text without its carrier has exactly one tone less, so the carrier adds nothing but
  // itself.
  EXPECT_EQ(tones.size(), text.size() + 1);
}

// The text after a speed change sounds exactly as a text of its own at that speed: its frames are that text's image's
// frames less the leading gap, to the frame.
TEST(ProgrammeSound, ASpeedChangeMidMessageIsExactToTheFrame) {
  for (const KeyingShape keying : {KeyingShape::Classic, KeyingShape::Standard}) {
    // The frames of a text alone, without its leading gap, which in such an image is measured in
    // the text's own unit.
    const auto framesOf = [&](std::int32_t unit_ms, const std::string& text) {
      const auto image = BuildSound(Sound(keying, unit_ms), text);
      return static_cast<std::int64_t>((image->Size() - kWaveHeaderSize) / kBytesPerFrame) -
             SegmentFrameCount(kLeadingGap, unit_ms);
    };
    const std::int64_t lead = SegmentFrameCount(kLeadingGap, 80);
    const Message changed = ParseProgramme("text VVV; speed 33 ms; text DE DL0ABC; speed 20 wpm; text K").messages[0];
    // A message has one leading gap, in the unit of the settings, however often the speed changes.
    // 20 wpm is 1200 / 20 = 60 ms, hence the 60 for the last text.
    EXPECT_EQ(ProgrammeSound(changed, Sound(keying)).FrameCount(),
              lead + framesOf(80, "VVV") + framesOf(33, "DE DL0ABC") + framesOf(60, "K"));
    // Text in a row is one text: "DE" and "DL0ABC" with a word space between.
    const Message joined = ParseProgramme("text DE; text DL0ABC").messages[0];
    EXPECT_EQ(Whole(joined, Sound(keying)), Whole(ParseProgramme("text DE DL0ABC").messages[0], Sound(keying)));
  }
}

TEST(ProgrammeSound, AnImageBeyondWhatAWaveHeaderCanSizeIsRefused) {
  // Seven hours at 4 bytes a frame come to 4,445,280,000 bytes, more than the 4,294,967,295 a
  // 32-bit size field can hold.
  std::string written;
  for (int hour = 0; hour < 7; ++hour) written += "carrier 1 h\n";
  try {
    ProgrammeSound(ParseProgramme(written).messages[0], Sound());
    ADD_FAILURE() << "seven hours were taken";
  } catch (const ProgrammeError& error) {
    EXPECT_NE(std::string(error.what()).find("lasts 7 h 0 min, longer than the 6 h 45 min"), std::string::npos)
        << error.what();
  }
  // Takes the last two lines off again, which leaves five hours. Their 3,175,200,000 bytes still
  // pass 2^31, so a signed 32-bit count would show up here.
  written.resize(written.size() - 2 * std::string("carrier 1 h\n").size());
  EXPECT_EQ(ProgrammeSound(ParseProgramme(written).messages[0], Sound()).FrameCount(),
            SegmentFrameCount(kLeadingGap, 80) + std::int64_t{5} * 3600 * kFramesPerSecond);
}

class LiveFields : public testing::Test {
 protected:
  // Resolves the message's live fields and joins the texts, each closed by a "|", so that the
  // borders between parts can be seen. std::get throws if a field is left unresolved. Notes are
  // added to those already in `notes`, so a test can gather them over several calls.
  std::string Resolved(const std::string& written, std::vector<FieldNote>& notes) {
    const Message message = ResolveFields(ParseProgramme(written).messages[0], kPlannedStart,
                                          CharacterSet::LettersAndDigits, notes);
    std::string text;
    for (const Part& part : message.parts) text += std::get<TextPart>(part).text + "|";
    return text;
  }
  // The stream is a temporary and closes at the end of the statement, so the line is on disk
  // before the field is read. Writing also renews the file's modification time, from which its age
  // is counted.
  void Write(const std::string& line) { std::ofstream(File()) << line; }
  std::string File() const { return (folder_.Path() / "volts").string(); }

  // 2027-01-01 03:42:59 UTC
  const std::chrono::system_clock::time_point kPlannedStart = std::chrono::system_clock::from_time_t(1798774979);
  testsupport::TemporaryFolder folder_;
};

TEST_F(LiveFields, TakeTheTimeAndTheFileAsTheyAreWhenTheTransmissionIsBuilt) {
  const std::string written = "text DE DL0ABC; utc; file " + File() + " 6 10min NOVOLT";
  std::vector<FieldNote> notes;
  // Just the first line counts. Its "." is dropped before the text is cut to 6 characters: "138V
  // ok" becomes "138V o", whereas cutting first would have left "138V ".
  Write("13.8V ok\nsecond line");
  EXPECT_EQ(Resolved(written, notes), "DE DL0ABC|0342|138V o|");  // "." does not sound without punctuation
  Write("12.1");
  EXPECT_EQ(Resolved(written, notes), "DE DL0ABC|0342|121|");
  EXPECT_TRUE(notes.empty());

  // Older than its age, or gone: the fallback, noted.
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 601, 0}};
  // The modification time goes back 601 s, one second past the 10 minutes allowed, while
  // UTIME_OMIT leaves the access time alone.
  ASSERT_EQ(utimensat(AT_FDCWD, File().c_str(), times, 0), 0);
  EXPECT_EQ(Resolved(written, notes), "DE DL0ABC|0342|NOVOLT|");
  fs::remove(File());
  EXPECT_EQ(Resolved(written, notes), "DE DL0ABC|0342|NOVOLT|");
  ASSERT_EQ(notes.size(), 2u);
  // The age is 601 s or slightly more by the time the file is looked at, so the search stops after
  // "60" and holds up to 609.
  EXPECT_NE(notes[0].text.find("is stale (written 60"), std::string::npos) << notes[0].text;
  EXPECT_NE(notes[1].text.find("is missing: sending \"NOVOLT\""), std::string::npos) << notes[1].text;
}

TEST_F(LiveFields, APipeOrADeviceIsRefusedUnread) {
  ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
  // Three paths that exist but are no regular files: opening the pipe would wait for a writer, and
  // reading /dev/zero would never come to an end.
  for (const std::string& path : {File(), std::string("/dev/zero"), folder_.Path().string()}) {
    const std::string written = "file " + path + " 6 10min X";
    try {
      CheckFieldFiles(ParseProgramme(written));
      ADD_FAILURE() << path << " passed the check";
    } catch (const ProgrammeError& error) {
      EXPECT_NE(std::string(error.what()).find("not read; have the sensor script write a regular file there"),
                std::string::npos)
          << error.what();
    }
    std::vector<FieldNote> notes;
    // The check beforehand is not enough, as a path can change afterwards, so resolving the fields
    // has to refuse it by itself.
    EXPECT_THROW(Resolved(written, notes), ProgrammeError) << path;  // and the pipe's open never waited
  }
}

}  // namespace
}  // namespace synthesis
