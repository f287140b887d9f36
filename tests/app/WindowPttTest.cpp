// keyquill, the window program, keying Hamlib's dummy rig while it plays into the test run's sound server, under an
// X server of the test's own: it sends at launch with --start and logs each transmission, PTT is released however the
// program ends, and one program at a time keys a rig.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/Files.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::PttChange;

class WindowPtt : public testing::Test {
 protected:
  void SetUp() override {
    UseNewDisplay();
    // 25 s of sound, PTT keyed through rigctld, played through the sound server's default output.
    std::ofstream(Settings()) << "[Keyquill]\nLastText=0000000000\nSpeed=110\nPttType=RIG\nRigModel=2\nRigPort=" << rig_
                              << "\nPttLead=100\nPttTail=100\n";
  }

  void UseNewDisplay() {
    display_.reset();
    display_.emplace();
    setenv("DISPLAY", display_->Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  fs::path Settings() const { return folder_.Path() / "station.ini"; }

  // The window, started on the settings above (or on `settings`), sending at once as after a power cut.
  std::unique_ptr<testsupport::ChildProcess> StartWindow(const std::string& name, const fs::path& settings = {}) {
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{KEYQUILL, "--config", (settings.empty() ? Settings() : settings).string(), "--start"},
        folder_.Path() / (name + ".out"), folder_.Path() / (name + ".err"));
  }

  // The lines of a log once it holds `count` besides its header; what it holds if it does not within `within`.
  static std::vector<std::string> LogLines(const fs::path& log, std::size_t count, std::chrono::milliseconds within) {
    std::vector<std::string> lines;
    for (const auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      lines = testsupport::Lines(testsupport::ReadFile(log));
      if (lines.size() > count) break;
    }
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  // How long after `since` a change of PTT came.
  static std::chrono::milliseconds After(Clock::time_point since, const PttChange& change) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(change.time - since);
  }

  testsupport::TemporaryFolder folder_;
  std::optional<testsupport::XServer> display_;
  const std::string rig_ = testsupport::FixtureRigAddress();
};

// A logout, systemctl stop, Ctrl+C or Ctrl+\ in the terminal it was started from, a closed SSH session, a user's
// kill -USR1: each takes the window off the air within a second and ends it, as its close button does.
TEST_F(WindowPtt, EachStopSignalReleasesPttWithinASecondAndEndsTheWindow) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
    testsupport::PttSampler sampler(rig_);
    const auto window = StartWindow(strsignal(signal_number));
    ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 20s)) << strsignal(signal_number) << ": never keyed";
    std::this_thread::sleep_for(500ms);
    const auto signalled = Clock::now();
    window->Signal(signal_number);
    const std::optional<PttChange> released = sampler.WaitFor(false, Clock::now() + 2s);
    ASSERT_TRUE(released) << strsignal(signal_number) << ": left keyed";
    EXPECT_LT(After(signalled, *released), 1s) << strsignal(signal_number);
    const std::optional<int> status = window->WaitForExit(5s);
    ASSERT_TRUE(status) << strsignal(signal_number) << ": the window did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << strsignal(signal_number) << ": " << *status;
  }
}

// A window that cannot act at all (killed, crashed, or cut off from its display, which Qt ends the program for) has
// PTT released by the rig program it started, which outlives it to do so.
TEST_F(WindowPtt, AWindowThatIsKilledCrashesOrLosesItsDisplayHasPttReleased) {
  struct Case {
    std::string what;
    int signal_number;  // 0: the display goes
    std::chrono::milliseconds within;
  };
  const Case cases[] = {{"SIGKILL", SIGKILL, 2000ms}, {"SIGSEGV", SIGSEGV, 2000ms}, {"display lost", 0, 1000ms}};
  for (const Case& c : cases) {
    if (&c != &cases[0]) UseNewDisplay();  // the first runs on the X server SetUp started
    testsupport::PttSampler sampler(rig_);
    const auto window = StartWindow(c.what);
    ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 20s)) << c.what << ": never keyed";
    std::this_thread::sleep_for(500ms);
    const auto ended = Clock::now();
    if (c.signal_number != 0) {
      window->Signal(c.signal_number);
    } else {
      display_.reset();
    }
    const std::optional<PttChange> released = sampler.WaitFor(false, Clock::now() + 5s);
    ASSERT_TRUE(released) << c.what << ": left keyed";
    EXPECT_LT(After(ended, *released), c.within) << c.what;
    EXPECT_TRUE(window->WaitForExit(5s)) << c.what << ": still running";
  }
}

// The rig program killed mid-transmission is replaced at once, by one whose opening releases PTT within 500 ms of the
// kill; the transmission is logged as failed, with the time PTT was released, and the next one is made through the
// new rig program.
TEST_F(WindowPtt, AKilledRigProgramIsReplacedAtOnceAndTheNextTransmissionMade) {
  std::ofstream(Settings()) << "[Keyquill]\nLastText=00\nSpeed=110\nPttType=RIG\nRigModel=2\nRigPort=" << rig_
                            << "\nSchedule=OnTheClock\nPeriod=10s\nLog=station.csv\n";
  testsupport::PttSampler sampler(rig_);
  const auto window = StartWindow("window");
  ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 20s)) << "never keyed";
  std::this_thread::sleep_for(1s);
  const std::vector<pid_t> rigPrograms = testsupport::ChildrenRunning(window->Id(), "keyquill-rig");
  ASSERT_EQ(rigPrograms.size(), 1u);
  const auto killed = Clock::now();
  kill(rigPrograms.front(), SIGKILL);
  const std::optional<PttChange> released = sampler.WaitFor(false, killed + 2s);
  ASSERT_TRUE(released) << "left keyed";
  EXPECT_LT(After(killed, *released), 500ms);

  const std::vector<std::string> lines = LogLines(folder_.Path() / "station.csv", 2, 30s);
  ASSERT_EQ(lines.size(), 2u) << "not logged";
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(,\S+Z,\S+Z,failed,The rig program ended while PTT was keyed; )"
                                                     R"(the one started in its place released PTT at \d{4}-)")))
      << lines[0];
  EXPECT_NE(lines[1].find(",sent,"), std::string::npos) << lines[1];
  window->Signal(SIGTERM);
  EXPECT_TRUE(window->WaitForExit(5s));
  EXPECT_EQ(sampler.Stop().size(), 5u) << "off, keyed, released, keyed, released";
}

// One program at a time keys a rig: a beacon started on the rig the window keys is refused, and the window's
// transmission goes on keyed.
TEST_F(WindowPtt, ABeaconOnTheRigTheWindowKeysIsRefused) {
  testsupport::PttSampler sampler(rig_);
  const auto window = StartWindow("window");
  ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 20s)) << "never keyed";
  beacontest::BeaconProcess beacon(
      folder_.Path(), {"--ptt-type", "RIG", "--model", "2", "--rig-file", rig_, "--device", "default", "e"});
  const std::optional<int> exit = beacon.ExitCode(10s);
  ASSERT_TRUE(exit) << "the beacon went on";
  EXPECT_EQ(*exit, 1) << beacon.Errors();
  EXPECT_NE(beacon.Errors().find(rig_ + " is keyed by another Keyquill program"), std::string::npos)
      << beacon.Errors();
  const std::vector<PttChange> changes = sampler.Changes();
  EXPECT_EQ(changes.size(), 2u) << "off, then keyed by the window alone";
  window->Signal(SIGTERM);
  EXPECT_TRUE(window->WaitForExit(5s));
}

// Started with --start, the window sends at once, with no click: PTT keyed around the sound, which the sink plays,
// and the transmission in the log its Log setting names, beside the settings file.
TEST_F(WindowPtt, StartSendsAtLaunchAndTheLogSaysWhenPttWasKeyedAndReleased) {
  std::ofstream(Settings()) << "[Keyquill]\nLastText=k\nSpeed=55\nPttType=RIG\nRigModel=2\nRigPort=" << rig_
                            << "\nPttLead=100\nPttTail=100\nLog=station.csv\n";
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  testsupport::PttSampler sampler(rig_);
  const auto window = StartWindow("window");
  const std::vector<std::string> lines = LogLines(folder_.Path() / "station.csv", 1, 20s);
  ASSERT_EQ(lines.size(), 1u) << "nothing logged";
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"((\S+Z),k,\d\.\d{3},(\S+Z),(\S+Z),sent,)")))
      << lines.front();
  window->Signal(SIGTERM);
  EXPECT_TRUE(window->WaitForExit(5s));
  const std::vector<PttChange> changes = sampler.Stop();
  ASSERT_EQ(changes.size(), 3u) << "off, keyed, released";
  const auto runs = testsupport::FindKeyingRuns(recorder.Stop());
  EXPECT_EQ(testsupport::DecodeMorse(runs, testsupport::FramesOf(55)), "K");
}

// A second window on the rig that one keys is refused, says so in its log, and never keys the rig.
TEST_F(WindowPtt, ASecondWindowOnTheRigTheFirstKeysIsRefused) {
  testsupport::PttSampler sampler(rig_);
  const auto first = StartWindow("first");
  ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 20s)) << "never keyed";
  const fs::path second = folder_.Path() / "second.ini";
  std::ofstream(second) << "[Keyquill]\nLastText=e\nPttType=RIG\nRigModel=2\nRigPort=" << rig_
                        << "\nLog=second.csv\n";
  const auto window = StartWindow("second", second);
  const std::vector<std::string> lines = LogLines(folder_.Path() / "second.csv", 1, 20s);
  ASSERT_EQ(lines.size(), 1u) << "nothing logged";
  EXPECT_NE(lines.front().find(",failed,"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find(rig_ + " is keyed by another Keyquill program"), std::string::npos) << lines.front();
  EXPECT_EQ(sampler.Changes().size(), 2u) << "off, then keyed by the first alone";
  for (const auto* program : {&window, &first}) {
    (*program)->Signal(SIGTERM);
    EXPECT_TRUE((*program)->WaitForExit(5s));
  }
}

}  // namespace
