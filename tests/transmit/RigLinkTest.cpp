// PTT through the rig program against the dummy rig that rigctld serves, read back over rigctld's own protocol.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/PortLock.h"
#include "transmit/RigLink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

transmit::PttSettings ThroughRigctld(const std::string& address) {
  return {.type = transmit::PttType::Rig, .rigModel = 2, .rigPort = address};
}

class RigLinkTest : public testing::Test {
 protected:
  transmit::RigLink Link(const transmit::PttSettings& ptt) { return transmit::RigLink(KEYQUILL_RIG, ptt, locks_.Path()); }
  static Clock::time_point Soon() { return Clock::now() + 10s; }

  testsupport::TemporaryFolder locks_;
  const std::string address_ = testsupport::FixtureRigAddress();
  testsupport::RigPttProbe probe_{address_};
};

TEST_F(RigLinkTest, ReleasesOnOpeningThenKeysAndReleases) {
  ASSERT_TRUE(probe_.Set(true));  // left keyed by a program that died
  transmit::RigLink link = Link(ThroughRigctld(address_));
  link.Open(Soon(), {});
  EXPECT_EQ(probe_.Keyed(), false);
  link.Key(5s, Soon(), {});
  EXPECT_EQ(probe_.Keyed(), true);
  link.Release(Soon());
  EXPECT_EQ(probe_.Keyed(), false);
}

// The rig program releases PTT by itself once this end is gone, however it went, and when a keying outlives the
// time it was given.
TEST_F(RigLinkTest, ReleasesByItselfWhenLeftOrWhenTheTimeIsUp) {
  {
    transmit::RigLink link = Link(ThroughRigctld(address_));
    link.Open(Soon(), {});
    link.Key(60s, Soon(), {});
    ASSERT_EQ(probe_.Keyed(), true);
  }
  EXPECT_TRUE(probe_.WaitFor(false, Clock::now() + 2s)) << "left keyed when the program let go of the rig";

  transmit::RigLink link = Link(ThroughRigctld(address_));
  link.Open(Soon(), {});
  const auto keyed = Clock::now();
  link.Key(500ms, Soon(), {});
  EXPECT_TRUE(probe_.WaitFor(false, Clock::now() + 2s));
  EXPECT_GE(Clock::now() - keyed, 450ms);
  link.Release(Soon());  // answered after the note that the time was up
  EXPECT_TRUE(link.TakeExpired());
}

// A rig program killed with PTT keyed is noticed at once, with no request to find it out, and a release starts a new
// one, whose opening releases PTT; where the rig cannot be reached any more, the error says that PTT may still be
// keyed, and how to release it.
TEST_F(RigLinkTest, ARigProgramKilledWhileKeyedIsNoticedAtOnceAndReplacedByTheRelease) {
  for (const bool rigStays : {true, false}) {
    const std::filesystem::path folder = locks_.Path() / (rigStays ? "stays" : "goes");
    std::filesystem::create_directory(folder);
    std::optional<testsupport::DummyRig> rig;
    rig.emplace(folder);
    testsupport::RigPttProbe probe(rig->Address());
    transmit::RigLink link = Link(ThroughRigctld(rig->Address()));
    link.Open(Soon(), {});
    link.Key(60s, Soon(), {});
    ASSERT_EQ(probe.Keyed(), true);
    const std::vector<pid_t> rigPrograms = testsupport::ChildrenRunning(getpid(), "keyquill-rig");
    ASSERT_EQ(rigPrograms.size(), 1u);
    kill(rigPrograms.front(), SIGKILL);
    const auto killed = Clock::now();
    while (!link.Lost().stop_requested() && Clock::now() < killed + 1s) std::this_thread::sleep_for(1ms);
    EXPECT_LT(Clock::now() - killed, 100ms) << "the end of the rig program went unnoticed";
    EXPECT_EQ(probe.Keyed(), true) << "left keyed by the rig program killed";
    if (rigStays) {
      link.Release(Soon());
      EXPECT_EQ(probe.Keyed(), false);
      EXPECT_FALSE(link.Lost().stop_requested());
      link.Key(5s, Soon(), {});  // through the new rig program
      EXPECT_EQ(probe.Keyed(), true);
      link.Release(Soon());
      EXPECT_EQ(probe.Keyed(), false);
    } else {
      rig.reset();
      try {
        link.Release(Soon());
        ADD_FAILURE() << "released without a rig";
      } catch (const transmit::TransmitError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("PTT may still be keyed"), std::string::npos) << message;
        EXPECT_NE(message.find("keyquill-beacon --release-ptt"), std::string::npos) << message;
      }
    }
  }
}

// The rig program gets the socket and standard error, and none of the other descriptors of the program that started
// it: here a file opened without O_CLOEXEC.
TEST_F(RigLinkTest, TheRigProgramGetsNoOtherDescriptorOfItsParent) {
  const std::filesystem::path file = locks_.Path() / "inherited";
  const int inherited = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 0);
  transmit::RigLink link = Link(ThroughRigctld(address_));
  link.Open(Soon(), {});
  const std::vector<pid_t> rigPrograms = testsupport::ChildrenRunning(getpid(), "keyquill-rig");
  ASSERT_EQ(rigPrograms.size(), 1u);
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(rigPrograms.front()) + "/fd"))
    open.push_back(std::filesystem::read_symlink(entry.path()).string());
  close(inherited);
  EXPECT_FALSE(open.empty());
  EXPECT_EQ(std::count(open.begin(), open.end(), file.string()), 0) << testing::PrintToString(open);
}

// A pseudo-terminal's far end stands in for a serial port: a device of root's that other users may not open.
class PseudoTerminal {
 public:
  PseudoTerminal() : near_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(near_, 0);
    EXPECT_EQ(::grantpt(near_), 0);
    EXPECT_EQ(::unlockpt(near_), 0);
    far_ = ::ptsname(near_);
  }
  ~PseudoTerminal() { ::close(near_); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  const std::string& Far() const { return far_; }

 private:
  int near_;
  std::string far_;
};

// Hamlib's dummy rig, which opens no port, with the port locked as a device.
transmit::PttSettings DummyRigOn(const std::string& device) {
  return {.type = transmit::PttType::Rig, .rigModel = 1, .rigPort = device};
}

// One program at a time keys a port, a device (locked itself) or a rig reached by host:port (a lock file); the
// refusal names the program that holds it.
TEST_F(RigLinkTest, ASecondLinkToTheSamePortIsRefusedNamingTheHolder) {
  const PseudoTerminal serialPort;
  for (const transmit::PttSettings& ptt : {ThroughRigctld(address_), DummyRigOn(serialPort.Far())}) {
    transmit::RigLink first = Link(ptt);
    first.Open(Soon(), {});
    transmit::RigLink second = Link(ptt);
    try {
      second.Open(Soon(), {});
      ADD_FAILURE() << ptt.rigPort << ": opened twice";
    } catch (const transmit::RigRefused& refusal) {
      const std::string message = refusal.what();
      EXPECT_NE(message.find(ptt.rigPort + " is keyed by another Keyquill program (keyquill-rig of user "),
                std::string::npos)
          << message;
      EXPECT_TRUE(std::regex_search(message, std::regex(R"(, process \d+\); one program at a time may key it$)")))
          << message;
    }
  }
}

// Only a user who may key a port can keep the station off it: the user nobody can open neither the device nor
// anything in the lock folder, and holds, as before, a lock where every user may make one. The station keys.
TEST_F(RigLinkTest, AUserWhoMayNotOpenThePortCannotKeepTheStationOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root, to become the user nobody";
  const PseudoTerminal serialPort;
  {
    transmit::RigLink made = Link(ThroughRigctld(address_));  // leaves its lock file behind
    made.Open(Soon(), {});
  }
  const testsupport::TemporaryFolder everyones;
  std::filesystem::permissions(everyones.Path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t nobody = ::fork();
  if (nobody == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    char held = 0;
    for (const std::string& path : {serialPort.Far(), transmit::LockFileFor(locks_.Path(), address_).string()}) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++held;
    }
    const int planted = ::open(transmit::LockFileFor(everyones.Path(), address_).c_str(), O_RDONLY | O_CREAT, 0);
    if (planted < 0 || ::flock(planted, LOCK_EX) != 0) ::_exit(1);
    [[maybe_unused]] const ssize_t written = ::write(report[1], &held, 1);
    ::pause();
  }
  ::close(report[1]);
  char held = -1;
  ASSERT_EQ(::read(report[0], &held, 1), 1) << "nobody could not even plant a lock";
  ::close(report[0]);
  EXPECT_EQ(held, 0) << "nobody holds a lock of the station's";
  for (const transmit::PttSettings& ptt : {ThroughRigctld(address_), DummyRigOn(serialPort.Far())}) {
    transmit::RigLink link = Link(ptt);
    EXPECT_NO_THROW(link.Open(Soon(), {})) << ptt.rigPort;
    EXPECT_NO_THROW(link.Key(5s, Soon(), {})) << ptt.rigPort;
    EXPECT_NO_THROW(link.Release(Soon())) << ptt.rigPort;
  }
  ::kill(nobody, SIGKILL);
  ::waitpid(nobody, nullptr, 0);

  // Nor is a folder that every user may write taken for the locks.
  transmit::RigLink shared(KEYQUILL_RIG, ThroughRigctld(address_), everyones.Path());
  try {
    shared.Open(Soon(), {});
    ADD_FAILURE() << "locked in a folder every user may write";
  } catch (const transmit::TransmitError& error) {
    EXPECT_NE(std::string(error.what()).find("every user may write to it"), std::string::npos) << error.what();
  }
}

TEST_F(RigLinkTest, SaysWhyTheRigCouldNotBeOpened) {
  const std::string nowhere = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  struct Case {
    transmit::PttSettings ptt;
    std::string says;
    bool refused;  // trying again cannot help
  };
  const Case cases[] = {
      {ThroughRigctld(nowhere), nowhere, false},
      {{.type = transmit::PttType::Rig, .rigModel = 999999, .rigPort = "/dev/null"}, "no rig model 999999", true},
      {{.type = transmit::PttType::Rig, .rigModel = 3073}, "3073 (Icom IC-7300) talks through a serial port", true},
      {{.type = transmit::PttType::Rts, .pttPort = "/dev/keyquill-no-such-port"}, "no such device", true},
      {{.type = transmit::PttType::Rts, .pttPort = "/etc/passwd"}, "not a device", true},
  };
  for (const Case& c : cases) {
    transmit::RigLink link = Link(c.ptt);
    try {
      link.Open(Soon(), {});
      ADD_FAILURE() << c.says << ": opened";
    } catch (const transmit::TransmitError& error) {
      const std::string message = error.what();
      EXPECT_EQ(dynamic_cast<const transmit::RigRefused*>(&error) != nullptr, c.refused) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// Hamlib's rig_open reads freed memory in setlocale() whenever LC_NUMERIC is not "C", as it is not in a program
// that took the user's locale (Qt's windows do). Hamlib runs only in the rig program, in the "C" locale whatever the
// user's (here German, whose decimal mark is a comma); the sanitizer builds run this test too.
TEST_F(RigLinkTest, KeysTheRigUnderALocaleWithADecimalComma) {
  const std::filesystem::path locales = locks_.Path() / "locales";
  std::filesystem::create_directory(locales);
  testsupport::ChildProcess localedef({"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()},
                                      locks_.Path() / "localedef.out");
  ASSERT_EQ(localedef.WaitForExit(60s), 0) << "localedef could not make de_DE.UTF-8";
  setenv("LOCPATH", locales.c_str(), 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  {
    transmit::RigLink link = Link(ThroughRigctld(address_));
    link.Open(Soon(), {});
    link.Key(5s, Soon(), {});
    EXPECT_EQ(probe_.Keyed(), true);
    link.Release(Soon());
    EXPECT_EQ(probe_.Keyed(), false);
  }
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
}

TEST_F(RigLinkTest, ListsHamlibsRigsByMaker) {
  const std::vector<transmit::RigModel> models = transmit::ListRigModels(KEYQUILL_RIG);
  const auto netRigctl = std::find_if(models.begin(), models.end(), [](const auto& m) { return m.number == 2; });
  ASSERT_NE(netRigctl, models.end());
  EXPECT_EQ(netRigctl->maker, "Hamlib");
  EXPECT_EQ(netRigctl->model, "NET rigctl");
  EXPECT_TRUE(netRigctl->networked);
  EXPECT_TRUE(std::is_sorted(models.begin(), models.end(),
                             [](const auto& a, const auto& b) { return a.maker < b.maker; }));
}

// The rig's frequency and RF power set through CAT, as a programme's band hops and level steps set them: the power a
// share of the one the rig had when the first step came, set back by the release; a step below the rig's least power
// refused when it is asked whether it can.
TEST_F(RigLinkTest, SetsTheFrequencyAndStepsThePowerUntilTheRelease) {
  testsupport::TemporaryFolder folder;
  testsupport::DummyRig rig(folder.Path());
  testsupport::RigPttProbe probe(rig.Address());
  ASSERT_TRUE(probe.SetPower(0.5));  // the keeper's power, 50 W of a 100 W rig
  transmit::RigLink link = Link(ThroughRigctld(rig.Address()));
  link.Open(Soon(), {});
  link.CheckSets(true, 0.1, Soon(), {});  // 5 W, the dummy rig's least on every band
  try {
    link.CheckSets(false, 0.01, Soon(), {});
    ADD_FAILURE() << "a step to 0.5 W taken";
  } catch (const transmit::TransmitError& refusal) {
    EXPECT_NE(std::string(refusal.what()).find("no lower than 5 W of its 100 W"), std::string::npos) << refusal.what();
  }
  link.SetFrequency(7'030'000, Soon(), {});
  EXPECT_EQ(probe.Frequency_hz(), 7'030'000);
  link.Key(5s, Soon(), {});
  for (const double share : {0.1, 0.01, 0.001}) {
    link.SetPower(share, Soon(), {});
    const std::optional<double> power = probe.Power();
    ASSERT_TRUE(power);
    EXPECT_NEAR(*power, 0.5 * share, 1e-6) << share;  // a share of the keeper's power, not of the last step
  }
  link.Release(Soon());
  EXPECT_NEAR(probe.Power().value_or(-1), 0.5, 1e-6);
  // Set back by "power 1" too, and stepped anew from the power the rig then has.
  ASSERT_TRUE(probe.SetPower(0.8));
  link.SetPower(0.5, Soon(), {});
  EXPECT_NEAR(probe.Power().value_or(-1), 0.4, 1e-6);
  link.SetPower(1, Soon(), {});
  EXPECT_NEAR(probe.Power().value_or(-1), 0.8, 1e-6);
  // No share at all is no power step: refused, the power as it was.
  EXPECT_THROW(link.SetPower(0, Soon(), {}), transmit::TransmitError);
  EXPECT_NEAR(probe.Power().value_or(-1), 0.8, 1e-6);
}

}  // namespace
