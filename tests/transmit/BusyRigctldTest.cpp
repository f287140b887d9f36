// The busy input through the rig program (keyquill-rig --dcd-type RIG) against a fake rigctld whose squelch and PTT
// the test sets, in front of a dummy rig of the test's own: the changes the rig program tells, and RigLink, which
// turns them into changes told to its caller.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/FakeRigctld.h"
#include "tests/support/RigProgram.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/RigLink.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RigProgram;

// Lines until each of `expected` has come, in any order (the busy input and PTT are watched apart); false if one
// does not come in time.
bool NextLinesAre(RigProgram& rig, std::set<std::string> expected) {
  while (!expected.empty()) {
    const std::string line = rig.Next(5s);
    if (line.empty() || expected.erase(line) == 0) {
      ADD_FAILURE() << "unexpected line \"" << line << "\"";
      return false;
    }
  }
  return true;
}

// The rig's squelch and PTT through rigctld, a fake one in front of a real dummy rig.
class RigctldBusyInput : public testing::Test {
 protected:
  std::vector<std::string> Arguments() const {
    return {"--ptt-type", "RIG", "--model", "2", "--rig-file", fake_.Address(), "--serial-speed", "0",
            "--dcd-type", "RIG"};
  }

  testsupport::TemporaryFolder folder_;
  testsupport::DummyRig real_{folder_.Path()};
  testsupport::FakeRigctld fake_{real_.Address()};
};

TEST_F(RigctldBusyInput, TellsTheSquelchAndThePttOthersKeyButNotItsOwnKeying) {
  RigProgram rig(KEYQUILL_RIG, Arguments());
  ASSERT_EQ(rig.Next(), "ready");
  rig.Say("1 watch");
  EXPECT_EQ(rig.Next(), "1 ok");
  EXPECT_TRUE(NextLinesAre(rig, {"0 clear", "0 ptt off"}));
  fake_.SetDcd(testsupport::FakeRigctld::Answer::On);
  EXPECT_EQ(rig.Next(), "0 busy");
  fake_.SetPtt(testsupport::FakeRigctld::Answer::On);
  EXPECT_EQ(rig.Next(), "0 ptt on");
  fake_.SetPtt(testsupport::FakeRigctld::Answer::Off);
  EXPECT_EQ(rig.Next(), "0 ptt off");
  rig.Say("2 key 5000");
  EXPECT_EQ(rig.Next(), "2 ok");
  fake_.SetPtt(testsupport::FakeRigctld::Answer::On);  // as the rig reports this program's own keying
  EXPECT_EQ(rig.Next(300ms), "");
  rig.Say("3 release");
  EXPECT_EQ(rig.Next(), "3 ok");
  EXPECT_EQ(rig.Next(), "0 ptt on");  // keyed now by someone else
  fake_.SetDcd(testsupport::FakeRigctld::Answer::Fail);
  const std::string lost = rig.Next();
  EXPECT_TRUE(lost.starts_with("0 lost the busy input by RIG cannot be read")) << lost;
}

TEST_F(RigctldBusyInput, RigLinkTellsEachChangeWithItsTimeAndARigProgramThatEndsAsLost) {
  testsupport::TemporaryFolder locks;
  transmit::PttSettings ptt;
  ptt.type = transmit::PttType::Rig;
  ptt.rigModel = 2;
  ptt.rigPort = fake_.Address();
  transmit::RigLink link(KEYQUILL_RIG, ptt, locks.Path());
  link.SetBusyInput({.type = transmit::DcdType::Rig, .port = {}});
  std::mutex mutex;
  std::vector<transmit::BusyWatch::Change> changes;
  const auto waitFor = [&](transmit::Watched what, transmit::ChannelState state) {
    for (const auto giveUp = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < giveUp;
         std::this_thread::sleep_for(5ms)) {
      const std::lock_guard lock(mutex);
      if (!changes.empty() && changes.back().what == what && changes.back().state == state) return changes.back();
    }
    ADD_FAILURE() << "no change to " << transmit::ChannelStateName(state);
    return transmit::BusyWatch::Change{.state = state, .at = {}, .problem = {}};
  };
  link.Open(std::chrono::steady_clock::now() + 10s, {});
  link.WatchChannel(
      [&](const transmit::BusyWatch::Change& change) {
        const std::lock_guard lock(mutex);
        changes.push_back(change);
      },
      std::chrono::steady_clock::now() + 10s, {});
  waitFor(transmit::Watched::BusyInput, transmit::ChannelState::Clear);
  const auto edge = std::chrono::system_clock::now();
  fake_.SetDcd(testsupport::FakeRigctld::Answer::On);
  const transmit::BusyWatch::Change busy = waitFor(transmit::Watched::BusyInput, transmit::ChannelState::Busy);
  EXPECT_GE(busy.at, edge);
  fake_.SetPtt(testsupport::FakeRigctld::Answer::On);
  waitFor(transmit::Watched::OthersPtt, transmit::ChannelState::Busy);
  // Requests are answered as the changes come.
  EXPECT_NO_THROW(link.Key(1000ms, std::chrono::steady_clock::now() + 5s, {}));
  EXPECT_NO_THROW(link.Release(std::chrono::steady_clock::now() + 5s));
  const std::vector<pid_t> rigPrograms = testsupport::ChildrenRunning(getpid(), "keyquill-rig");
  ASSERT_EQ(rigPrograms.size(), 1u);
  kill(rigPrograms.front(), SIGKILL);
  const transmit::BusyWatch::Change lost = waitFor(transmit::Watched::BusyInput, transmit::ChannelState::Lost);
  EXPECT_NE(lost.problem.find("the rig program ended"), std::string::npos) << lost.problem;
}

}  // namespace
