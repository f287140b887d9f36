// keyquill-beacon's arguments, devices, failures and stop signals, through an ALSA configuration whose devices write
// what they play into files, at computer speed.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/Files.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestImages.h"
#include "transmit/TransmissionLog.h"

namespace beacontest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;

constexpr auto kLongEnough = 30s;  // for what takes a moment, on a busy machine, or waits for a start on the clock
constexpr auto kPromptly = 1s;     // for what a stop signal must end
const char* const kCaptureDevices[] = {"default", "radio", "speakers"};

class BeaconTest : public testing::Test {
 protected:
  BeaconTest()
      : alsa_(folder_.Path() / "asound.conf",
              testsupport::FileCapturePcm("!default", Capture("default")) +
                  testsupport::FileCapturePcm("radio", Capture("radio"), "USB radio interface") +
                  testsupport::FileCapturePcm("speakers", Capture("speakers"), "Desk speakers")) {
    fs::create_directory(Captures());
  }

  fs::path Captures() const { return folder_.Path() / "captures"; }
  fs::path Capture(const std::string& device) const { return Captures() / (device + ".raw"); }

  std::vector<std::string> PlayedDevices() const {
    std::vector<std::string> played;
    for (const char* device : kCaptureDevices) {
      if (fs::exists(Capture(device))) played.push_back(device);
    }
    return played;
  }

  std::string DecodedCapture(const std::string& device, std::size_t unit_ms) const {
    const std::string bytes = ReadFile(Capture(device));
    const auto samples = testsupport::SamplesFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return testsupport::DecodeMorse(testsupport::FindKeyingRuns(samples), testsupport::FramesOf(unit_ms));
  }

  // A copy of the beacon in a folder of its own, with the window's settings file beside it if `settings` is given.
  fs::path InstalledBeacon(const std::string& folderName, const std::optional<std::string>& settings) const {
    const fs::path folder = folder_.Path() / folderName;
    fs::create_directory(folder);
    fs::copy_file(KEYQUILL_BEACON, folder / "keyquill-beacon");
    if (settings) std::ofstream(folder / "keyquill.ini") << *settings;
    return folder / "keyquill-beacon";
  }

  testsupport::TemporaryFolder folder_;
  testsupport::ScopedAlsaConfig alsa_;
};

TEST_F(BeaconTest, BadArgumentsGetOneLineOnStandardErrorAndPlayNothing) {
  const std::vector<std::vector<std::string>> cases{
      {"--unit", "54", "e"},        {"--tone", "1201", "e"},       {"--left", "32768", "e"},
      {"--right", "-1", "e"},       {"--every", "0", "e"},         {"--every", "181", "e"},
      {"--every", "1.5", "e"},      {"--count", "0", "e"},         {"--count", "-1", "e"},
      {"--count", "2147483648", "e"}, {"--count", "x", "e"},       {"--device", "", "e"},
      {"e", "--device"},            {},                            {"sos", "test"},
      {"--every=5.5", "e"},         {"--minute-ms", "10", "e"},    {std::string(41, 'e')},
      {"--period", "0s", "e"},      {"--period", "25h", "e"},      {"--period", "1.5m", "e"},
      {"--period", "10", "e"},      {"--offset", "1m", "e"},       {"--slot", "10s", "e"},
      {"--every", "10", "--period", "10m", "e"},                   {"--period", "5m", "--offset", "5m", "e"},
      {"--period", "5m", "--slot", "6m", "e"},                     {"--period", "5m", "--slot", "0s", "e"},
      {"--ptt-lead", "2001", "e"},  {"--ptt-type", "VOX", "e"},    {"--ptt-type", "RIG", "e"},
      {"--ptt-type", "RTS", "e"},   {"--ptt-type", "GPIO", "--ptt-file", "99999999999", "e"},
      {"--max-failures", "0", "e"}, {"--max-failures", "x", "e"}, {"--log", "", "e"},
      {"--config", "", "e"},        {"--config"},                  {"--config", "/nonexistent/keyquill.ini", "e"},
  };
  for (const auto& arguments : cases) {
    const std::string shown = testing::PrintToString(arguments);
    BeaconProcess beacon(folder_.Path(), arguments);
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 2) << shown;
    EXPECT_EQ(beacon.Output(), "") << shown;
    const std::string errors = beacon.Errors();
    EXPECT_TRUE(errors.starts_with("keyquill-beacon: ")) << shown << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << shown << ": " << errors;
    EXPECT_TRUE(errors.ends_with("\n")) << shown;
  }
  EXPECT_EQ(PlayedDevices(), std::vector<std::string>{});
}

TEST_F(BeaconTest, HelpDescribesTheUsage) {
  BeaconProcess beacon(folder_.Path(), {"--help"});
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 0);
  EXPECT_TRUE(beacon.Output().starts_with("Usage: keyquill-beacon [--unit MS] [--tone HZ]")) << beacon.Output();
  EXPECT_EQ(beacon.Errors(), "");
}

// One line per output, its name for --device first: the system default, then the sound cards and sound servers; not
// the plugins, nor the PCMs that write into files.
TEST_F(BeaconTest, ListsTheOutputsByNameWithTheSystemDefaultFirst) {
  const testsupport::ScopedAlsaConfig outputs(
      folder_.Path() / "outputs.conf",
      testsupport::FileCapturePcm("!default", Capture("default")) +
          testsupport::FileCapturePcm("radio", Capture("radio"), "USB radio interface") +
          testsupport::DescribedPcm("usb", "type plug slave.pcm \"hw:7\"", "USB Audio CODEC") +
          testsupport::DescribedPcm("server", "type pulse", "PulseAudio Sound Server") +
          testsupport::DescribedPcm("upmix", "type upmix slave.pcm \"plug:hw\"", "Plugin for channel upmix"));
  BeaconProcess beacon(folder_.Path(), {"--list-devices"});
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_EQ(beacon.OutputLines(), (std::vector<std::string>{"default\tDefault sound output", "usb\tUSB Audio CODEC",
                                                             "server\tPulseAudio Sound Server"}));
  EXPECT_EQ(PlayedDevices(), std::vector<std::string>{});
}

// The window's Device setting is read from the settings file of the keyquill binary beside the beacon, and only read.
TEST_F(BeaconTest, PlaysThroughTheDeviceGivenOrTheWindowsChoiceOrTheSystemDefault) {
  struct Case {
    std::string what;
    std::optional<std::string> settings;
    std::vector<std::string> options;
    std::string playedDevice;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, {}, "default"},
      {"no Device key", "[Keyquill]\nTone=700\n", {}, "default"},
      {"an empty Device", "[Keyquill]\nDevice=\n", {}, "default"},
      {"the window's choice", "[Keyquill]\nTone=700\ndevice=radio\n", {}, "radio"},
      {"--device over the window's choice", "[Keyquill]\nDevice=radio\n", {"--device", "speakers"}, "speakers"},
  };
  // sos at 80 ms a unit: 127008 frames.
  const std::regex transmission(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC  sos  2\.9 s)");
  int caseNumber = 0;
  for (const Case& c : cases) {
    const fs::path binary = InstalledBeacon("case" + std::to_string(++caseNumber), c.settings);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--count", "1", "sos"});
    BeaconProcess beacon(folder_.Path(), arguments, binary);
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << c.what << ": " << beacon.Errors();
    const std::vector<std::string> lines = beacon.OutputLines();
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << beacon.Output();
    EXPECT_TRUE(std::regex_match(lines.front(), transmission)) << c.what << ": " << lines.front();
    EXPECT_EQ(PlayedDevices(), std::vector<std::string>{c.playedDevice}) << c.what;
    EXPECT_EQ(DecodedCapture(c.playedDevice, 80), "SOS") << c.what;

    const fs::path settingsFile = binary.parent_path() / "keyquill.ini";
    if (c.settings) {
      EXPECT_EQ(ReadFile(settingsFile), *c.settings) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(settingsFile)) << c.what;
    }
    fs::remove(Capture(c.playedDevice));
  }
}

// --punctuation and --keying, else the window's File menu choices; what will not sound is named before anything
// plays, and the report shows the text as it sounds.
TEST_F(BeaconTest, SendsAndKeysAsAskedOrAsTheWindowChose) {
  const auto punctuation = synthesis::CharacterSet::WithPunctuation;
  const auto standard = synthesis::KeyingShape::Standard;
  const std::string dropsSlash = "keyquill-beacon: warning: these characters will not sound: /";
  struct Case {
    std::string what;
    std::optional<std::string> settings;
    std::vector<std::string> options;
    testsupport::ToneSettings sound;
    std::vector<std::string> warnings;
    std::string reported;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, {}, {}, {dropsSlash}, "dl0abcb"},
      {"both off", "[Keyquill]\nPunctuation=0\nKeying=Classic\n", {}, {}, {dropsSlash}, "dl0abcb"},
      {"the window's choices", "[Keyquill]\npunctuation=1\nkeying=standard\n", {}, {.keying = standard,
       .characters = punctuation}, {}, "dl0abc/b"},
      {"the options", std::nullopt, {"--punctuation", "--keying", "standard"}, {.keying = standard,
       .characters = punctuation}, {}, "dl0abc/b"},
      {"--keying over the window's choice", "[Keyquill]\nPunctuation=1\nKeying=Standard\n",
       {"--keying=classic"}, {.characters = punctuation}, {}, "dl0abc/b"},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    const fs::path binary = InstalledBeacon("case" + std::to_string(++caseNumber), c.settings);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--count", "1", "dl0abc/b"});
    BeaconProcess beacon(folder_.Path(), arguments, binary);
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << c.what << ": " << beacon.Errors();
    EXPECT_EQ(beacon.ErrorLines(), c.warnings) << c.what;
    const std::vector<std::string> lines = beacon.OutputLines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines.front().find("  " + c.reported + "  "), std::string::npos) << c.what << ": " << lines.front();
    const std::vector<std::uint8_t> image = testsupport::BuildWaveImage("dl0abc/b", c.sound);
    EXPECT_TRUE(ReadFile(Capture("default")) == std::string(image.begin() + 46, image.end())) << c.what;
    fs::remove(Capture("default"));
  }
}

TEST_F(BeaconTest, AMissingDeviceFailsEveryTransmissionVisiblyAndNeverPlaysElsewhere) {
  struct Case {
    std::string what;
    std::optional<std::string> settings;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"--device", std::nullopt, {"--device", "plughw:CARD=gone,DEV=0"}},
      {"the window's choice", "[Keyquill]\nDevice=plughw:CARD=gone,DEV=0\n", {}},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--count", "2", "--period", "5s", "sos"});
    BeaconProcess beacon(folder_.Path(), arguments, InstalledBeacon("case" + std::to_string(++caseNumber), c.settings));
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 1) << c.what;
    EXPECT_EQ(beacon.OutputLines(), std::vector<std::string>{}) << c.what;
    const std::vector<std::string> errors = beacon.ErrorLines();
    EXPECT_EQ(errors.size(), 2u) << c.what << ": " << beacon.Errors();
    for (const std::string& line : errors) EXPECT_NE(line.find("gone"), std::string::npos) << c.what << ": " << line;
    EXPECT_EQ(PlayedDevices(), std::vector<std::string>{}) << c.what;
  }
}

// A device name from the command line or from a settings file from elsewhere may be an ALSA definition that runs a
// command or writes a file; it is refused before anything is played.
TEST_F(BeaconTest, ANameThatIsNoOutputIsRefusedAndRunsNothing) {
  const fs::path ran = folder_.Path() / "ran";
  const std::string command = "file:'|touch " + ran.string() + "'";
  const std::string definition = "{ type file slave.pcm null file \"" + ran.string() + "\" }";
  struct Case {
    std::optional<std::string> settings;
    std::vector<std::string> options;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt,
       {"--device", command},
       "keyquill-beacon: --device \"" + command +
           "\" is not the name of a sound output; --list-devices shows the names"},
      {std::nullopt, {"--device", definition}, "keyquill-beacon: --device \"" + definition + "\" is not"},
      {std::nullopt, {"--device", "tee:radio," + ran.string()}, "keyquill-beacon: --device \"tee:radio,"},
      {"[Keyquill]\nDevice=" + command + "\n", {}, "keyquill-beacon: the Device setting of "},
      // The window's choice is not read when --device is given.
      {"[Keyquill]\nDevice=" + command + "\n", {"--device", definition}, "keyquill-beacon: --device \""},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    const fs::path binary = InstalledBeacon("refused" + std::to_string(++caseNumber), c.settings);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--count", "1", "e"});
    BeaconProcess beacon(folder_.Path(), arguments, binary);
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 2) << caseNumber;
    EXPECT_EQ(beacon.Output(), "") << caseNumber;
    const std::string errors = beacon.Errors();
    EXPECT_TRUE(errors.starts_with(c.error)) << caseNumber << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << caseNumber << ": " << errors;
    EXPECT_FALSE(fs::exists(ran)) << caseNumber;
  }
  EXPECT_EQ(PlayedDevices(), std::vector<std::string>{});
}

// A device that writes into a pipe whose reader has gone fails the transmission; it does not end the beacon.
TEST_F(BeaconTest, AWriteIntoAPipeWithoutAReaderFailsTheTransmissionAndTheBeaconGoesOn) {
  const testsupport::ScopedAlsaConfig pipe(
      folder_.Path() / "pipe.conf", testsupport::FileCapturePcm("keyquill_pipe", "|true", "A pipe nobody reads"));
  BeaconProcess beacon(folder_.Path(), {"--count", "2", "--period", "5s", "--device", "keyquill_pipe", "sos"});
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 1);
  const std::string failed =
      "keyquill-beacon: Sound device failed (ALSA \"keyquill_pipe\": Input/output error; |true write failed, file data "
      "may be corrupt: Broken pipe): was it unplugged, or has the program reading it ended?";
  EXPECT_EQ(beacon.ErrorLines(), (std::vector<std::string>{failed, failed})) << beacon.Errors();
}

TEST_F(BeaconTest, NotEnoughMemoryForTheImageIsSaidInWordsAndNothingIsPlayed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  // 16 MB of data: the program fits, the longest image alone (about 18 MB) does not.
  BeaconProcess beacon(folder_.Path(),
                       {"-c", "ulimit -d 16384 && exec \"$0\" \"$@\"", KEYQUILL_BEACON, "--unit", "110", "--count", "1",
                        "--device", "radio", std::string(40, '0')},
                       "sh");
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 1);
  EXPECT_EQ(beacon.Errors(), "keyquill-beacon: Not enough memory for the sound\n");
  EXPECT_EQ(beacon.Output(), "");
  EXPECT_EQ(PlayedDevices(), std::vector<std::string>{});
}

// The capture device fails while its folder is missing. A failed transmission does not end the beacon, and the exit
// status tells whether the last one was made.
TEST_F(BeaconTest, TriesAgainAfterAFailureAndExitsWithTheLastTransmissionsOutcome) {
  struct Case {
    bool firstMade;
    int exitCode;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    if (!c.firstMade) fs::remove_all(Captures());
    // Time to mend or break the device between transmissions.
    BeaconProcess beacon(folder_.Path(), {"--count", "2", "--period", "5s", "--device", "radio", "e"});
    if (c.firstMade) {
      ASSERT_TRUE(beacon.WaitForOutputLines(1, kLongEnough)) << beacon.Errors();
      fs::remove_all(Captures());
    } else {
      ASSERT_TRUE(beacon.WaitForErrorLines(1, kLongEnough)) << beacon.Errors();
      fs::create_directory(Captures());
    }
    EXPECT_EQ(beacon.ExitCode(kLongEnough), c.exitCode) << "first made: " << c.firstMade;
    EXPECT_EQ(beacon.OutputLines().size(), 1u) << beacon.Output();
    EXPECT_EQ(beacon.ErrorLines().size(), 1u) << beacon.Errors();
  }
}

TEST_F(BeaconTest, AStopSignalDuringTheWaitEndsItAtOnce) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    BeaconProcess beacon(folder_.Path(), {"--every", "180", "--device", "radio", "e"});
    ASSERT_TRUE(beacon.WaitForOutputLines(1, kLongEnough)) << beacon.Errors();
    beacon.Signal(signal_number);
    EXPECT_EQ(beacon.ExitCode(kPromptly), 0) << strsignal(signal_number);
    EXPECT_EQ(beacon.OutputLines().size(), 1u) << beacon.Output();
    EXPECT_EQ(beacon.Errors(), "");
  }
}

// Started with standard input and output closed, the beacon finds them open on /dev/null: no descriptor it opens takes
// their numbers, so its report lines land nowhere else, and the wait between transmissions sleeps.
TEST_F(BeaconTest, StartedWithStandardInputAndOutputClosedItWaitsQuietly) {
  BeaconProcess beacon(folder_.Path(), {"-c", "exec \"$0\" \"$@\" <&- >&-", KEYQUILL_BEACON, "--count", "2", "--period",
                                        "10s", "--device", "radio", "e"},
                       "sh");
  const auto cpuTicks = [&beacon] {
    std::ifstream stat("/proc/" + std::to_string(beacon.Id()) + "/stat");
    std::string field;
    long ticks = 0;
    for (int number = 1; stat >> field && number <= 15; ++number) {
      if (number >= 14) ticks += std::stol(field);  // utime and stime
    }
    return ticks;
  };
  // The first transmission, on the clock, and into the wait for the next.
  for (const auto deadline = std::chrono::steady_clock::now() + 15s; !fs::exists(Capture("radio"));) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing played: " << beacon.Errors();
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  for (const int descriptor : {0, 1}) {
    std::error_code gone;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(beacon.Id()) + "/fd/" + std::to_string(descriptor), gone),
              "/dev/null")
        << "descriptor " << descriptor;
  }
  const long before = cpuTicks();
  std::this_thread::sleep_for(800ms);
#if !defined(__SANITIZE_THREAD__)  // whose own thread works in the background
  EXPECT_LT(cpuTicks() - before, sysconf(_SC_CLK_TCK) * 800 / 1000 / 10) << "more than a tenth of the wait on the CPU";
#endif
  EXPECT_EQ(beacon.ExitCode(15s), 0) << beacon.Errors();
  EXPECT_EQ(beacon.ErrorsBesidesTheClock(), "");
  EXPECT_EQ(DecodedCapture("radio", 80), "E") << "the second transmission, which the capture file holds";
}

// Each transmission that fails counts; --max-failures of them in a row end the beacon, so that a service manager
// restarts it or tells its keeper.
TEST_F(BeaconTest, GivesUpAfterAsManyFailedTransmissionsInARowAsItIsToldTo) {
  for (const int failures : {1, 3}) {
    BeaconProcess beacon(folder_.Path(), {"--max-failures", std::to_string(failures), "--period", "1s", "--device",
                                          "plughw:CARD=gone,DEV=0", "e"});
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 1) << failures;
    EXPECT_EQ(beacon.OutputLines(), std::vector<std::string>{}) << failures;
    std::vector<std::string> errors = beacon.ErrorLines();
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(failures) + 1) << beacon.Errors();
    EXPECT_EQ(errors.back(), "keyquill-beacon: giving up: " +
                                 std::string(failures == 1 ? "the last transmission" : "the last 3 transmissions") +
                                 " failed (--max-failures " + std::to_string(failures) + ")");
    errors.pop_back();
    for (const std::string& line : errors) EXPECT_NE(line.find("No sound device found"), std::string::npos) << line;
  }
  EXPECT_EQ(PlayedDevices(), std::vector<std::string>{});
}

// Failures that are not in a row do not add up: with the device mended between them, two of them and
// --max-failures 2 end the beacon only at its count, as the last transmission's outcome says.
TEST_F(BeaconTest, FailuresWithATransmissionMadeBetweenThemDoNotAddUpToGivingUp) {
  fs::remove_all(Captures());
  BeaconProcess beacon(folder_.Path(), {"--max-failures", "2", "--count", "3", "--period", "3s", "--device", "radio",
                                        "e"});
  ASSERT_TRUE(beacon.WaitForErrorLines(1, kLongEnough)) << beacon.Errors();
  fs::create_directory(Captures());
  ASSERT_TRUE(beacon.WaitForOutputLines(1, kLongEnough)) << beacon.Errors();
  fs::remove_all(Captures());
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 1);
  EXPECT_EQ(beacon.OutputLines().size(), 1u) << beacon.Output();
  const std::vector<std::string> errors = beacon.ErrorLines();
  ASSERT_EQ(errors.size(), 2u) << beacon.Errors();
  for (const std::string& line : errors) EXPECT_EQ(line.find("giving up"), std::string::npos) << line;
}

// A settings file of the window's, named by --config, gives the message, the sound, the station, the schedule and
// the log, whatever the window's own file beside the beacon says; each option and TEXT overrides what it gives.
TEST_F(BeaconTest, SendsTheMessageOfTheConfigFileWithItsStationAndSoundUnlessOptionsSayOtherwise) {
  const std::string config =
      "[Keyquill]\nLastText=dl0abc/b\nSpeed=60\nTone=700\nLeftChannel=20000\nRightChannel=10000\nPunctuation=1\n"
      "Keying=Standard\nDevice=radio\nSchedule=OnTheClock\nPeriod=10s\nOffset=4s\nLog=station.csv\n";
  const auto punctuation = synthesis::CharacterSet::WithPunctuation;
  const auto standard = synthesis::KeyingShape::Standard;
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string text;
    testsupport::ToneSettings sound;
    std::string device;
    bool onTheClock;
  };
  const Case cases[] = {
      {"the file's",
       {},
       "dl0abc/b",
       {.unit_ms = 60, .tone_hz = 700, .left_volume = 20000, .right_volume = 10000, .keying = standard,
        .characters = punctuation},
       "radio",
       true},
      {"the options'",
       {"--unit", "80", "--tone", "850", "--right", "0", "--keying", "classic", "--device", "speakers", "--every", "1",
        "sos"},
       "sos",
       {.unit_ms = 80, .tone_hz = 850, .left_volume = 20000, .right_volume = 0, .characters = punctuation},
       "speakers",
       false},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    const fs::path binary = InstalledBeacon("case" + std::to_string(++caseNumber), "[Keyquill]\nLastText=window\n"
                                                                                   "Device=speakers\nTone=1000\n");
    const fs::path station = binary.parent_path() / "station";
    fs::create_directory(station);
    std::ofstream(station / "station.ini") << config;
    std::vector<std::string> arguments{"--config", (station / "station.ini").string(), "--count", "1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    BeaconProcess beacon(folder_.Path(), arguments, binary);
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << c.what << ": " << beacon.Errors();
    EXPECT_EQ(beacon.ErrorLines(), std::vector<std::string>{}) << c.what;
    const std::vector<std::string> lines = beacon.OutputLines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines.front().find(" UTC  " + c.text + "  "), std::string::npos) << c.what << ": " << lines.front();
    // The file's period and offset: a boundary 4 s into each 10 s.
    EXPECT_EQ(std::regex_search(lines.front(), std::regex(R"(planned [-\d]+ \d\d:\d\d:\d4\.000 UTC)")), c.onTheClock)
        << c.what << ": " << lines.front();
    EXPECT_EQ(PlayedDevices(), std::vector<std::string>{c.device}) << c.what;
    // On the clock the sound is preceded by the silence that places its first tone.
    const std::vector<std::uint8_t> image = testsupport::BuildWaveImage(c.text, c.sound);
    EXPECT_TRUE(ReadFile(Capture(c.device)).ends_with(std::string(image.begin() + 46, image.end()))) << c.what;
    // The log the file names, beside it.
    const std::string log = ReadFile(station / "station.csv");
    EXPECT_TRUE(std::regex_match(log, std::regex("time_utc,.*\n\\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z," + c.text +
                                                 ",\\d+\\.\\d{3},,,sent,\n")))
        << c.what << ": " << log;
    fs::remove(Capture(c.device));
  }
}

// A settings file that gives nothing to send, or cannot be read, is refused in one line before anything plays: a
// service set up without a message fails at its start, saying why, and sends no placeholder.
TEST_F(BeaconTest, AConfigFileThatGivesNoMessageOrCannotBeReadIsRefused) {
  const fs::path file = folder_.Path() / "station.ini";
  struct Case {
    std::optional<std::string> content;  // nothing: no file
    fs::path config;
    std::string error;
    std::uintmax_t size = 0;  // made that large, sparse, where not 0
  };
  const Case cases[] = {
      {std::nullopt, file, "--config \"" + file.string() + "\": no such file"},
      // A disk image named by mistake is refused by its size, never read into memory whole.
      {"[Keyquill]\nLastText=e\n", file,
       "--config \"" + file.string() +
           "\" cannot be read: it holds more than 1 MB, the most a settings file is read for",
       std::uintmax_t{1} << 30},
      {std::nullopt, folder_.Path(), "--config \"" + folder_.Path().string() + "\" cannot be read: Is a directory"},
      {"[Keyquill]\nTone=700\nDevice=radio\n", file,
       "no TEXT given, and " + file.string() + " has no LastText: nothing is sent until one of them gives the message"},
      {"[Keyquill]\nLastText=\n", file, "no TEXT given, and " + file.string() + " has no LastText"},
      {"[Keyquill]\nLastText=" + std::string(41, 'e') + "\n", file,
       "the LastText setting in " + file.string() + " has 41 characters; a message has at most 40"},
      {"[Keyquill]\nLastText=e\nDevice=file:'|true'\n", file, "the Device setting of " + file.string()},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.content) std::ofstream(file) << *c.content;
    if (c.size != 0) fs::resize_file(file, c.size);
    BeaconProcess beacon(folder_.Path(), {"--config", c.config.string(), "--count", "1"});
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 2) << c.error;
    EXPECT_EQ(beacon.Output(), "") << c.error;
    const std::vector<std::string> errors = beacon.ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << beacon.Errors();
    EXPECT_TRUE(errors.front().starts_with("keyquill-beacon: " + c.error)) << errors.front();
  }
  EXPECT_EQ(PlayedDevices(), std::vector<std::string>{});
}

// A value of the file that is changed to be used is named once, before anything plays; one an option overrides is
// not used, and not named.
// A speed above the 20 wpm that US rules allow an automatic identification is said as the beacon starts, counted by
// PARIS in the keying used: 50 units a word in the standard keying, 56 in the classic.
TEST_F(BeaconTest, SaysWhenTheSpeedIsAboveTheUsLimitForAnAutomaticIdentification) {
  const std::string above =
      "wpm, above the 20 wpm that US rules allow for an automatic identification (47 CFR 97.119(b)(1))";
  struct Case {
    std::optional<std::string> settings;
    std::vector<std::string> options;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {std::nullopt, {"--unit", "55", "--keying", "standard"},
       {"keyquill-beacon: warning: 55 ms per unit, about 22 " + above}},
      {"[Keyquill]\nSpeed=55\nKeying=Standard\n", {"--config", (folder_.Path() / "speed2" / "keyquill.ini").string()},
       {"keyquill-beacon: warning: 55 ms per unit, about 22 " + above}},
      {std::nullopt, {"--unit", "55"}, {}},                             // 19.5 wpm
      {std::nullopt, {"--unit", "60", "--keying", "standard"}, {}},  // 20 wpm
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    const fs::path binary = InstalledBeacon("speed" + std::to_string(++caseNumber), c.settings);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--count", "1", "e"});
    BeaconProcess beacon(folder_.Path(), arguments, binary);
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << caseNumber << ": " << beacon.Errors();
    EXPECT_EQ(beacon.ErrorLines(), c.warnings) << caseNumber;
  }
}

TEST_F(BeaconTest, NamesEachValueOfTheConfigFileThatIsChangedToBeUsedOnce) {
  const fs::path file = folder_.Path() / "station.ini";
  std::ofstream(file) << "[Keyquill]\nLastText=e\nTone=5000\nSpeed=fast\nDevice=radio\n";
  const std::string toneWarning = "keyquill-beacon: warning: The Tone setting \"5000\" in " + file.string() +
                                  " is out of range (500 to 1200 hertz); 1200 is used";
  const std::string speedWarning = "keyquill-beacon: warning: The Speed setting \"fast\" in " + file.string() +
                                   " is not a whole number; the default, 80, is used";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> warnings;
    testsupport::ToneSettings sound;
  };
  const Case cases[] = {
      {{}, {speedWarning, toneWarning}, {.unit_ms = 80, .tone_hz = 1200}},
      {{"--tone", "700"}, {speedWarning}, {.unit_ms = 80, .tone_hz = 700}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--config", file.string(), "--count", "2", "--period", "3s"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    BeaconProcess beacon(folder_.Path(), arguments);
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
    EXPECT_EQ(beacon.ErrorLines(), c.warnings);
    const std::vector<std::uint8_t> image = testsupport::BuildWaveImage("e", c.sound);
    EXPECT_TRUE(ReadFile(Capture("radio")).ends_with(std::string(image.begin() + 46, image.end())));
    fs::remove(Capture("radio"));
  }
}

// Four beacons that send at the same instants log into one file: every line whole, none lost, none mixed. (A
// transmission that fails, on a machine too busy for four, gets its line all the same.)
TEST_F(BeaconTest, FourBeaconsLogIntoOneFileEveryLineWhole) {
  constexpr int kTransmissions = 4;
  const std::vector<std::string> texts{"e", "i", "t", "m"};
  std::string devices;
  for (const std::string& text : texts) devices += testsupport::FileCapturePcm(text, Capture(text), "Beacon " + text);
  const testsupport::ScopedAlsaConfig four(folder_.Path() / "four.conf", devices);
  const fs::path log = folder_.Path() / "log.csv";
  std::vector<std::unique_ptr<BeaconProcess>> beacons;
  for (const std::string& text : texts) {
    beacons.push_back(std::make_unique<BeaconProcess>(
        folder_.Path(), std::vector<std::string>{"--period", "2s", "--count", std::to_string(kTransmissions), "--log",
                                                 log.string(), "--device", text, text}));
  }
  std::size_t reported = 0;
  for (const auto& beacon : beacons) {
    ASSERT_TRUE(beacon->ExitCode(kLongEnough * 2)) << "still running";
    EXPECT_EQ(beacon->OutputLines().size() + beacon->ErrorLines().size(), static_cast<std::size_t>(kTransmissions))
        << beacon->Errors();
    reported += beacon->OutputLines().size();
  }
  std::istringstream lines(ReadFile(log));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line + "\n", transmit::kLogHeader);
  std::map<std::string, int> logged;
  std::size_t sent = 0;
  const std::regex whole(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,([eitm]),(\d\.\d{3},,,sent,|,,,failed,.+))");
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    ++logged[match[1]];
    if (line.ends_with(",sent,")) ++sent;
  }
  EXPECT_EQ(logged, (std::map<std::string, int>{{"e", kTransmissions}, {"i", kTransmissions}, {"t", kTransmissions},
                                                 {"m", kTransmissions}}));
  EXPECT_EQ(sent, reported);
}

// At the file size limit (a full disk fails the same way) a line that does not fit is cut off again, the file keeps
// whole lines only, and the line that was not logged is said on standard error; the beacon goes on sending.
TEST_F(BeaconTest, ALogThatCannotTakeALineKeepsWholeLinesAndTheLineIsSaid) {
  const fs::path log = folder_.Path() / "log.csv";
  // ulimit -f counts blocks of 512 bytes. A line for "e" without PTT has 41 bytes: the first fits below the limit,
  // 462 bytes, and the second goes past it half way.
  const std::string before = std::string(transmit::kLogHeader) + std::string(390, 'x') + "\n";
  std::ofstream(log) << before;
  // A capture file would reach the limit too: this device discards what it plays.
  const testsupport::ScopedAlsaConfig discard(folder_.Path() / "discard.conf",
                                              testsupport::DescribedPcm("discard", "type null", "Discards the sound"));
  BeaconProcess beacon(folder_.Path(),
                       {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", KEYQUILL_BEACON, "--count", "2", "--period", "2s",
                        "--log", log.string(), "--device", "discard", "e"},
                       "sh");
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_EQ(beacon.OutputLines().size(), 2u) << beacon.Output();
  const std::string logged = ReadFile(log);
  ASSERT_TRUE(logged.starts_with(before));
  const std::string added = logged.substr(before.size());
  EXPECT_TRUE(std::regex_match(added, std::regex(R"([-\dT:.]+Z,e,0\.640,,,sent,\n)"))) << added;
  const std::vector<std::string> errors = beacon.ErrorLines();
  ASSERT_EQ(errors.size(), 1u) << beacon.Errors();
  EXPECT_TRUE(std::regex_match(errors.front(), std::regex("keyquill-beacon: Unable to add to the transmission log " +
                                                          log.string() + R"(: File too large; not logged: )"
                                                                         R"([-\dT:.]+Z,e,0\.640,,,sent,)")))
      << errors.front();
}

// Where standard error is the journal's stream (its device and inode in JOURNAL_STREAM), each line carries its
// syslog priority; elsewhere, as when standard output alone is the journal's, none.
TEST_F(BeaconTest, LinesOnStandardErrorCarryTheirPriorityWhereItIsTheJournal) {
  struct Case {
    std::string journal_stream;  // sh's words for it
    std::string warning_prefix;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"$(stat -L -c %d:%i /proc/self/fd/2)", "<4>", "<3>"},
      {"$(stat -L -c %d:%i /proc/self/fd/1)", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    BeaconProcess beacon(folder_.Path(),
                         {"-c", "JOURNAL_STREAM=" + c.journal_stream + " exec \"$0\" \"$@\"", KEYQUILL_BEACON,
                          "--count", "1", "--device", "plughw:CARD=gone,DEV=0", "e/"},
                         "sh");
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 1) << c.journal_stream;
    std::istringstream errors(beacon.Errors());
    std::vector<std::string> lines;
    for (std::string line; std::getline(errors, line);) {
      if (!line.starts_with("ALSA lib ")) lines.push_back(line);  // ALSA's own words on the missing card
    }
    ASSERT_EQ(lines.size(), 2u) << c.journal_stream << ": " << beacon.Errors();
    EXPECT_EQ(lines[0], c.warning_prefix + "keyquill-beacon: warning: these characters will not sound: /");
    EXPECT_TRUE(lines[1].starts_with(c.error_prefix + "keyquill-beacon: No sound device found")) << lines[1];
  }
}

}  // namespace
}  // namespace beacontest
