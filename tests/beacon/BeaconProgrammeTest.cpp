// keyquill-beacon sending beacon programmes: the presets on the clock, rotation, live fields, the settings file's
// Programme and the programmes it refuses, through an ALSA device that writes what it plays into a file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"
#include "tests/beacon/BeaconProcess.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/Files.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;

constexpr auto kLongEnough = 60s;  // for a start on the clock a few seconds ahead and a minute of sound, when busy
// What the beacon sounds with no option and no settings file.
const synthesis::SoundSettings kFreshSound{80, 850, 30000, 0, synthesis::KeyingShape::Classic,
                                           synthesis::CharacterSet::LettersAndDigits};

class BeaconProgrammeTest : public testing::Test {
 protected:
  BeaconProgrammeTest()
      : alsa_(folder_.Path() / "asound.conf", testsupport::FileCapturePcm("!default", Capture())) {}

  fs::path Capture() const { return folder_.Path() / "capture.raw"; }
  fs::path Written(const std::string& name, const std::string& content) const {
    std::ofstream(folder_.Path() / name) << content;
    return folder_.Path() / name;
  }
  std::vector<std::int16_t> CapturedSamples() const {
    const std::string bytes = ReadFile(Capture());
    return testsupport::SamplesFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // Whether the capture, after the silence that places its first tone on the clock, is the image of `message`.
  bool CapturedIs(const synthesis::Message& message, const synthesis::SoundSettings& sound = kFreshSound) const {
    const auto image = synthesis::ProgrammeSound(message, sound).WholeImage();
    const auto bytes = image->Bytes();
    return ReadFile(Capture()).ends_with(std::string(bytes.begin() + synthesis::kWaveHeaderSize, bytes.end()));
  }

  testsupport::TemporaryFolder folder_;
  testsupport::ScopedAlsaConfig alsa_;
};

// The UTC seconds of the day at which the report line says the transmission was planned.
int PlannedSecondOfDay(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(R"(planned \S+ (\d\d):(\d\d):(\d\d)\.000 UTC)"))) return -1;
  return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
}

int SecondOfDayNow() {
  const auto now = std::chrono::system_clock::now();
  return static_cast<int>(std::chrono::floor<std::chrono::seconds>(now - std::chrono::floor<std::chrono::days>(now))
                              .count());
}

// The text of a report line: between the timestamp and the length.
std::string SentText(const std::string& line) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(R"(UTC  (.*)  \d+\.\d s)")) ? match[1].str() : "";
}

struct Carrier {
  double length_ms;  // from its first sample that is not 0 to its last
  double level_dB;  // RMS over its middle, against full scale
};

// The tones longer than half a second in the samples' left channel, and the Morse of what comes before the first.
struct Keyed {
  std::string text;
  std::vector<Carrier> carriers;
};

Keyed Measured(const std::vector<std::int16_t>& samples, std::size_t unit_ms) {
  // A threshold well below the quietest step (-30 dB of 30000 peaks at 949).
  const auto runs = testsupport::FindKeyingRuns(samples, {.threshold = 300});
  Keyed keyed;
  const auto firstCarrier = std::ranges::find_if(
      runs, [](const testsupport::KeyingRun& run) { return run.tone && run.frame_count > testsupport::FramesOf(500); });
  keyed.text = testsupport::DecodeMorse(std::span(runs.begin(), firstCarrier), testsupport::FramesOf(unit_ms));
  for (auto run = firstCarrier; run != runs.end(); ++run) {
    if (!run->tone || run->frame_count <= testsupport::FramesOf(500)) continue;
    // The envelope's windows cut into the shaped edges; the samples say where the tone begins and ends: at the
    // outermost sample that is not 0 before a stretch of silence (a sine's own zero crossings are single samples).
    constexpr std::size_t kSilentFrames = 64;
    std::size_t begin = run->first_frame;
    for (std::size_t frame = begin, zeros = 0; frame > 0 && zeros < kSilentFrames; --frame) {
      zeros = samples[2 * (frame - 1)] == 0 ? zeros + 1 : 0;
      if (zeros == 0) begin = frame - 1;
    }
    std::size_t last = run->EndFrame();
    for (std::size_t frame = last, zeros = 0; 2 * frame < samples.size() && zeros < kSilentFrames; ++frame) {
      zeros = samples[2 * frame] == 0 ? zeros + 1 : 0;
      if (zeros == 0) last = frame + 1;
    }
    // The level over the middle, clear of the edges.
    const std::size_t first = run->first_frame + run->frame_count / 10;
    const std::size_t end = run->EndFrame() - run->frame_count / 10;
    double power = 0;
    for (std::size_t frame = first; frame < end; ++frame) power += std::pow(samples[2 * frame] / 32768.0, 2);
    keyed.carriers.push_back({static_cast<double>(last - begin) * 1000.0 / testsupport::kFramesPerSecond,
                              10 * std::log10(power / static_cast<double>(end - first))});
  }
  return keyed;
}

synthesis::Message WithoutHops(const synthesis::Message& message) {
  synthesis::Message kept;
  std::ranges::copy_if(message.parts, std::back_inserter(kept.parts),
                       [](const synthesis::Part& part) { return !std::holds_alternative<synthesis::BandHop>(part); });
  return kept;
}

// In its own slot of the 3-minute cycle, the first band's transmission: the call at 54 ms a unit, four dashes of
// a second stepping down 10 dB each. The chain slot is the one starting a few seconds from now.
TEST_F(BeaconProgrammeTest, TheHfChainPresetSendsItsFirstBandInItsOwnSlotAndSaysWhatIsNotSent) {
  const int intoCycle_s = SecondOfDayNow() % synthesis::kHfChainCycle_s;
  const int slotIndex = (intoCycle_s + 6 + synthesis::kHfChainSlot_s - 1) / synthesis::kHfChainSlot_s % 18;
  const int chainSlot = slotIndex + 1;
  BeaconProcess beacon(folder_.Path(), {"--preset", "hf-chain", "DL0ABC", "--slot", std::to_string(chainSlot),
                                        "--count", "1"});
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  const std::vector<std::string> warnings = beacon.ErrorLines();
  ASSERT_EQ(warnings.size(), 1u) << beacon.Errors();
  EXPECT_TRUE(warnings[0].starts_with("keyquill-beacon: warning: band hops need a rig that Keyquill keys through CAT"))
      << warnings[0];
  EXPECT_NE(warnings[0].find("only the 14.100 MHz transmission is sent, in slot " + std::to_string(chainSlot)),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("the 18.110, 21.150, 24.930 and 28.200 MHz transmissions are not sent"), std::string::npos)
      << warnings[0];

  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(SentText(lines[0]), "DL0ABC") << lines[0];
  EXPECT_EQ(PlannedSecondOfDay(lines[0]) % synthesis::kHfChainCycle_s, slotIndex * synthesis::kHfChainSlot_s)
      << lines[0];
  const synthesis::Preset chain = synthesis::HfChainPreset("DL0ABC", chainSlot);
  EXPECT_TRUE(CapturedIs(WithoutHops(chain.programme.messages[0])));
  const Keyed keyed = Measured(CapturedSamples(), 54);
  EXPECT_EQ(keyed.text, "DL0ABC");
  ASSERT_EQ(keyed.carriers.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(keyed.carriers[i].length_ms, 1000, 1) << "dash " << i + 1;
    EXPECT_NEAR(keyed.carriers[i].level_dB - keyed.carriers[0].level_dB, -10.0 * static_cast<double>(i), 0.1)
        << "dash " << i + 1;
  }
}

// The VHF preset's message, its period and offset given to start a few seconds from now instead of at the next
// even minute: the call and the locator at 100 ms a unit, then 25 s of carrier.
TEST_F(BeaconProgrammeTest, TheVhfPresetSendsTheCallTheLocatorAndItsCarrierOnTheScheduleGiven) {
  const int offset_s = (SecondOfDayNow() + 6) % 60;
  BeaconProcess beacon(folder_.Path(), {"--preset", "vhf", "DL0ABC", "jo62qm", "--period", "1m", "--offset",
                                        std::to_string(offset_s) + "s", "--count", "1"});
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_EQ(beacon.ErrorLines(), std::vector<std::string>{});
  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(SentText(lines[0]), "DL0ABC JO62QM") << lines[0];
  EXPECT_EQ(PlannedSecondOfDay(lines[0]) % 60, offset_s) << lines[0];
  EXPECT_TRUE(CapturedIs(synthesis::VhfPreset("DL0ABC", "JO62QM", false).programme.messages[0]));
  const Keyed keyed = Measured(CapturedSamples(), 100);
  EXPECT_EQ(keyed.text, "DL0ABC JO62QM");
  ASSERT_EQ(keyed.carriers.size(), 1u);
  EXPECT_NEAR(keyed.carriers[0].length_ms, 25000, 1);
}

// The slot's number on the clock chooses the message, so that two transmissions in a row send the two messages,
// each the one its slot's number gives.
TEST_F(BeaconProgrammeTest, MessagesTakeTurnsBySlotNumber) {
  const fs::path programme = Written("rotation.txt", "text E\nmessage\ntext T\n");
  BeaconProcess beacon(folder_.Path(), {"--programme", programme.string(), "--period", "2s", "--count", "2"});
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), 2u) << beacon.Output();
  for (const std::string& line : lines) {
    // Slot n of the day, at 2 s a slot, sends message n mod 2 (a day holds an even number of slots).
    const int slotNumber = PlannedSecondOfDay(line) / 2;
    EXPECT_EQ(SentText(line), slotNumber % 2 == 0 ? "E" : "T") << line;
  }
  EXPECT_NE(SentText(lines[0]), SentText(lines[1]));
  EXPECT_EQ(testsupport::DecodeMorse(testsupport::FindKeyingRuns(CapturedSamples()), testsupport::FramesOf(80)),
            SentText(lines[1]));
}

// A file's line is read for each transmission: a new value is sent in the next one, and a file gone sends the
// programme's fixed text, said in a warning and in the log.
TEST_F(BeaconProgrammeTest, AFieldFromAFileIsReadForEachTransmissionAndAMissingFileSendsItsFixedText) {
  const fs::path volts = Written("volts", "12V\n");
  const fs::path programme = Written("telemetry.txt", "text DE\nfile " + volts.string() + " 8 10min NA\n");
  // "DE 12V" takes 6.2 s at the default 80 ms a unit.
  const fs::path log = folder_.Path() / "beacon.csv";
  BeaconProcess beacon(folder_.Path(), {"--programme", programme.string(), "--period", "8s", "--count", "3", "--log",
                                        log.string()});
  ASSERT_TRUE(beacon.WaitForOutputLines(1, kLongEnough)) << beacon.Errors();
  Written("volts.new", "13V\n");
  fs::rename(folder_.Path() / "volts.new", volts);
  ASSERT_TRUE(beacon.WaitForOutputLines(2, kLongEnough)) << beacon.Errors();
  fs::remove(volts);
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  std::vector<std::string> sent;
  for (const std::string& line : beacon.OutputLines()) sent.push_back(SentText(line));
  EXPECT_EQ(sent, (std::vector<std::string>{"DE 12V", "DE 13V", "DE NA"})) << beacon.Output();
  const std::string missing = "field file " + volts.string() + " is missing: sending \"NA\"";
  EXPECT_EQ(beacon.ErrorLines(), std::vector<std::string>{"keyquill-beacon: warning: " + missing});
  // The log's last line, its message quoted as CSV quotes a field with quotes in it.
  const std::string logged = ReadFile(log);
  EXPECT_NE(logged.substr(logged.rfind('\n', logged.size() - 2)).find(",DE NA,"), std::string::npos) << logged;
  EXPECT_TRUE(logged.ends_with(",sent,\"field file " + volts.string() + " is missing: sending \"\"NA\"\"\"\n"))
      << logged;
}

// The settings file's Programme, in one value or in a file it names, is sent instead of its LastText.
TEST_F(BeaconProgrammeTest, TheConfigFilesProgrammeIsSentInsteadOfItsText) {
  const std::string written = "speed 60 ms; text SOS; level -6 dB; carrier 400 ms";
  const fs::path file = Written("programme.txt", "speed 60 ms\ntext SOS\nlevel -6 dB\ncarrier 400 ms\n");
  for (const std::string& value : {written, file.string()}) {
    const fs::path config = Written("station.ini", "[Keyquill]\nLastText=window\nProgramme=" + value + "\n");
    BeaconProcess beacon(folder_.Path(), {"--config", config.string(), "--count", "1"});
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << value << ": " << beacon.Errors();
    EXPECT_EQ(beacon.ErrorLines(), std::vector<std::string>{}) << value;
    const std::vector<std::string> lines = beacon.OutputLines();
    ASSERT_EQ(lines.size(), 1u) << value;
    EXPECT_EQ(SentText(lines[0]), "SOS") << value;
    EXPECT_TRUE(CapturedIs(synthesis::ParseProgramme(written).messages[0])) << value;
    fs::remove(Capture());
  }
}

// A transmission's sound is made a piece at a time as it plays: 10 minutes of carrier, 106 MB as one image, are
// sent under a data limit of 64 MB, which the threads' stacks share (each reserves 8 MB of address space).
TEST_F(BeaconProgrammeTest, ALongTransmissionIsSentInPiecesWithoutItsWholeImageInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  const std::string written = "text A\ncarrier 10 min\n";
  BeaconProcess beacon(folder_.Path(),
                       {"-c", "ulimit -d 65536 && exec \"$0\" \"$@\"", KEYQUILL_BEACON, "--programme",
                        Written("long.txt", written).string(), "--every", "1", "--count", "1"},
                       "sh");
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_EQ(beacon.ErrorLines(), std::vector<std::string>{});
  EXPECT_TRUE(CapturedIs(synthesis::ParseProgramme(written).messages[0]));
}

// A programme that cannot be sent is refused in one line that names the part, before anything is keyed.
TEST_F(BeaconProgrammeTest, AProgrammeThatCannotBeSentIsRefusedNamingThePart) {
  const fs::path fifo = folder_.Path() / "sensor";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto programme = [&](const std::string& name, const std::string& content) {
    return Written(name, content).string();
  };
  const std::string hopNeedsCat = "band hops need a rig that Keyquill keys through CAT";
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const Case cases[] = {
      {{"--programme", programme("hop.txt", "text DL0ABC\nhop 14.100 MHz\ncarrier 1 s\n")},
       "part 2, \"hop 14100000 Hz\": " + hopNeedsCat},
      {{"--programme", programme("hop2.txt", "text A\nmessage\nhop 7030 kHz\ntext B\n")},
       "message 2, part 1, \"hop 7030000 Hz\": " + hopNeedsCat},
      {{"--left", "2000", "--programme", programme("level.txt", "text A\nlevel -60 dB\ncarrier 1 s\n")},
       "part 2, \"level -60 dB\": at a volume of 2000 sample steps"},
      {{"--preset", "vhf", "DL0ABC", "JO6"}, "the locator \"JO6\" has 3 characters"},
      {{"--preset", "vhf", "DL0ABC", "JZ62"}, "the locator \"JZ62\" has \"Z\" as its character 2"},
      {{"--preset", "hf-chain", "DL0ABCDEFG", "--slot", "3"}, "longer than its slot of 10.0 s"},
      {{"--period", "10s", "--slot", "5s", "--programme", programme("slot.txt", "text A\ncarrier 6 s\n")},
       "the programme lasts 7.0 s, longer than its slot of 5.0 s"},
      {{"--programme", programme("fifo.txt", "text DE\nfile " + fifo.string() + " 5 10min NA\n")},
       "field file " + fifo.string() + " is a pipe"},
      {{"--programme", programme("unknown.txt", "text A\nfrobnicate\n")}, "part 2, \"frobnicate\": unknown part"},
      {{"--preset", "hf-chain", "DL0ABC"}, "has no slot in the HF beacon chain"},
      {{"--preset", "vhf", "DL0ABC", "JO62", "--programme", programme("a.txt", "text A\n")},
       "--preset and --programme both given"},
      {{"--programme", programme("b.txt", "text A\n"), "sos"}, "a TEXT and a programme both given"},
      {{"--config", programme("bad.ini", "[Keyquill]\nLastText=sos\nProgramme=text A; carrier 2 h\n")},
       "the Programme setting in"},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.arguments);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--count", "1"});
    BeaconProcess beacon(folder_.Path(), arguments);
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 2) << shown;
    const std::string errors = beacon.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << shown << ": " << errors;
    EXPECT_TRUE(errors.starts_with("keyquill-beacon: ")) << shown << ": " << errors;
    EXPECT_NE(errors.find(c.said), std::string::npos) << shown << ": " << errors;
    EXPECT_EQ(beacon.Output(), "") << shown;
  }
  EXPECT_FALSE(fs::exists(Capture()));
}

}  // namespace
}  // namespace beacontest
