// The busy input through the rig program (keyquill-rig --dcd-type DSR|CTS|CD ...): the watch request of RigProtocol.h
// and the changes it tells, from the serial lines of a pseudo-terminal whose modem lines the preloaded shim fakes,
// alone or on the port that keys; and the refusals of an input that cannot be read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ModemLines.h"
#include "tests/support/RigProgram.h"
#include "tests/support/TemporaryFolder.h"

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

}  // namespace
