// PTT through the rig program against the dummy rig that rigctld serves, read back over rigctld's own protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/TemporaryFolder.h"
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

// One program at a time keys a port.
TEST_F(RigLinkTest, ASecondLinkToTheSamePortIsRefused) {
  transmit::RigLink first = Link(ThroughRigctld(address_));
  first.Open(Soon(), {});
  transmit::RigLink second = Link(ThroughRigctld(address_));
  try {
    second.Open(Soon(), {});
    FAIL() << "opened twice";
  } catch (const transmit::RigRefused& refusal) {
    EXPECT_NE(std::string(refusal.what()).find(address_ + " is keyed by another Keyquill program"), std::string::npos)
        << refusal.what();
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

}  // namespace
