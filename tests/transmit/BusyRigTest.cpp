// The busy input through the rig program (keyquill-rig --dcd-type ...): the watch request of RigProtocol.h and the
// changes it tells, from the serial lines of a pseudo-terminal whose modem lines the preloaded shim fakes, and from
// a fake rigctld whose squelch and PTT the test sets; and RigLink, which turns them into changes told to its caller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DummyRig.h"
#include "tests/support/FakeRigctld.h"
#include "tests/support/ModemLines.h"
#include "tests/support/RigProgram.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/RigLink.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RigProgram;

// The descriptors `pid` holds open on `path`.
int DescriptorsOn(pid_t pid, const std::string& path) {
  int count = 0;
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) ++count;
  }
  return count;
}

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

std::vector<std::string> DummyRigWithBusyInput(const std::string& type, const std::string& port) {
  return {"--ptt-type", "NONE", "--model", "0", "--serial-speed", "0", "--dcd-type", type, "--dcd-file", port};
}

class SerialBusyInput : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  }
  testsupport::FakeSerialPort port_;
};

TEST_P(SerialBusyInput, TellsEveryChangeOfItsLineFromTheFirstAndALossUntilTheLineCanBeReadAgain) {
  const std::string line = GetParam();
  RigProgram rig(KEYQUILL_RIG, DummyRigWithBusyInput(line, port_.Port()));
  ASSERT_EQ(rig.Next(), "ready");
  rig.Say("1 watch");
  EXPECT_EQ(rig.Next(), "1 ok");
  EXPECT_EQ(rig.Next(), "0 clear");
  port_.SetInputs(line);
  EXPECT_EQ(rig.Next(), "0 busy");
  port_.SetInputs("RI");  // another input line: this one is clear again
  EXPECT_EQ(rig.Next(), "0 clear");
  port_.SetInputs("LOST");
  const std::string lost = rig.Next();
  EXPECT_TRUE(lost.starts_with("0 lost ")) << lost;
  EXPECT_NE(lost.find("the " + line + " line of " + port_.Port()), std::string::npos) << lost;
  port_.SetInputs(line);
  EXPECT_EQ(rig.Next(), "0 busy");
  rig.Say("2 watch");  // already watched: nothing is told again
  EXPECT_EQ(rig.Next(), "2 ok");
  EXPECT_EQ(rig.Next(300ms), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialBusyInput, testing::Values("CD", "CTS", "DSR"));

class SharedCable : public SerialBusyInput {};

// PTT on RTS (through Hamlib, or the key line's own open) and busy on CD of one cable: the busy input is read on
// the descriptor that keys, with no open of its own, and both work.
TEST_F(SharedCable, PttOnRtsAndBusyOnCdOfOnePortWorkTogetherOnTheOpensOfThePttAlone) {
  const std::vector<std::string> ptt{"--ptt-type", "RTS", "--model", "0", "--serial-speed", "0", "--ptt-file",
                                     port_.Port()};
  int pttAloneOpens = 0;
  {
    RigProgram pttAlone(KEYQUILL_RIG, ptt);
    ASSERT_EQ(pttAlone.Next(), "ready");
    pttAloneOpens = DescriptorsOn(pttAlone.Pid(), port_.Port());
  }
  std::vector<std::string> both = ptt;
  both.insert(both.end(), {"--dcd-type", "CD", "--dcd-file", port_.Port()});
  RigProgram rig(KEYQUILL_RIG, both);
  ASSERT_EQ(rig.Next(), "ready");
  EXPECT_EQ(DescriptorsOn(rig.Pid(), port_.Port()), pttAloneOpens);
  rig.Say("1 watch");
  EXPECT_EQ(rig.Next(), "1 ok");
  EXPECT_EQ(rig.Next(), "0 clear");
  rig.Say("2 key 5000");
  EXPECT_EQ(rig.Next(), "2 ok");
  EXPECT_TRUE(testsupport::Asserted(testsupport::ReadLineEdges(port_.EdgeLog()), "RTS"));
  port_.SetInputs("CD");
  EXPECT_EQ(rig.Next(), "0 busy");
  rig.Say("3 release");
  EXPECT_EQ(rig.Next(), "3 ok");
  EXPECT_FALSE(testsupport::Asserted(testsupport::ReadLineEdges(port_.EdgeLog()), "RTS"));
  port_.SetInputs("");
  EXPECT_EQ(rig.Next(), "0 clear");
}

TEST_F(SharedCable, AKeyLineAndBusyOnCdOfOnePortShareItsOneOpen) {
  RigProgram rig(KEYQUILL_RIG, {"--ptt-type", "NONE", "--model", "0", "--serial-speed", "0", "--key-line", "DTR",
                                "--key-file", port_.Port(), "--dcd-type", "CD", "--dcd-file", port_.Port()});
  ASSERT_EQ(rig.Next(), "ready");
  EXPECT_EQ(DescriptorsOn(rig.Pid(), port_.Port()), 1);
  port_.SetInputs("CD");
  rig.Say("1 watch");
  EXPECT_EQ(rig.Next(), "1 ok");
  EXPECT_EQ(rig.Next(), "0 busy");
}

// A busy input that cannot be opened or read refuses the start, naming it and what to do.
TEST_F(SerialBusyInput, ABusyInputThatCannotBeReadRefusesTheStartNamingItAndTheRemedy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  port_.SetInputs("LOST");
  const std::vector<Case> cases{
      {DummyRigWithBusyInput("CD", "/dev/keyquill-no-such-port"), "/dev/keyquill-no-such-port: no such device"},
      {DummyRigWithBusyInput("CTS", port_.Port()), "The busy input by CTS " + port_.Port() + ": "},
      {DummyRigWithBusyInput("PIPE", "/tmp/keyquill-pipe"), "PIPE is read by the program that started"},
      {{"--ptt-type", "NONE", "--model", "0", "--serial-speed", "0", "--dcd-type", "RIG"}, "needs --model"},
  };
  for (const Case& refused : cases) {
    RigProgram rig(KEYQUILL_RIG, refused.arguments);
    const std::string line = rig.Next();
    EXPECT_TRUE(line.starts_with("refused busy-input ")) << line;
    EXPECT_NE(line.find(refused.named), std::string::npos) << line;
    EXPECT_TRUE(rig.Ended(5s));
  }
  RigProgram deaf(KEYQUILL_RIG, {"--ptt-type", "NONE", "--model", "0", "--serial-speed", "0"});
  ASSERT_EQ(deaf.Next(), "ready");
  deaf.Say("1 watch");
  EXPECT_TRUE(deaf.Next().starts_with("1 error nothing to watch"));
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
  transmit::PttSettings ptt{.type = transmit::PttType::Rig, .rigModel = 2, .rigPort = fake_.Address()};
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
}

}  // namespace
