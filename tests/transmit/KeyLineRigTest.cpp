// The key line through the rig program (keyquill-rig --key-line ...): the send and stop requests of RigProtocol.h,
// and the key up when the socket closes, on a pseudo-terminal whose modem lines the preloaded shim fakes. The rig
// is Hamlib's dummy rig, PTT through CAT, so that no rigctld is needed.

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/WaveBuilder.h"
#include "tests/support/ModemLines.h"
#include "tests/support/RigProgram.h"
#include "transmit/KeyMarksText.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// keyquill-rig with these key options, keying PTT of Hamlib's dummy rig through CAT.
testsupport::RigProgram KeyingRig(const std::vector<std::string>& key_options) {
  std::vector<std::string> arguments{"--ptt-type", "RIG", "--model", "1", "--serial-speed", "0"};
  arguments.insert(arguments.end(), key_options.begin(), key_options.end());
  return testsupport::RigProgram(KEYQUILL_RIG, std::move(arguments));
}

std::string SendRequest(int number, const std::string& text, Clock::time_point first_key_down_at,
                        int32_t unit_ms = 55) {
  const synthesis::Sound sound = synthesis::BuildMarkedSound(
      {.unit_ms = unit_ms, .tone_hz = 800, .left_volume = 1, .right_volume = 0, .keying = synthesis::KeyingShape::Standard},
      text);
  return std::to_string(number) + " send " + transmit::FormatKeyMarks({first_key_down_at, sound.timeline.marks});
}

class KeyLineRig : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  }
  std::vector<testsupport::LineEdge> Edges() const { return testsupport::ReadLineEdges(port_.EdgeLog()); }

  testsupport::FakeSerialPort port_;
};

TEST_F(KeyLineRig, SendsTheMarksFromTheFirstKeyDownAimedAtAndAnswersAtTheEnd) {
  testsupport::RigProgram rig = KeyingRig({"--key-line", "DTR", "--key-file", port_.Port()});
  ASSERT_EQ(rig.Next(), "ready");
  const std::size_t atOpen = Edges().size();
  const Clock::time_point at = Clock::now() + 300ms;
  rig.Say(SendRequest(1, "ar", at));
  rig.Say("2 release");  // answered while the keying goes on
  EXPECT_EQ(rig.Next(), "2 ok");
  EXPECT_EQ(rig.Next(), "1 ok");
  const std::vector<testsupport::LineEdge> edges = Edges();
  const auto keyed = std::span(edges).subspan(atOpen);
  EXPECT_EQ(testsupport::DecodeMorse(testsupport::KeyingRunsOf(keyed, "DTR"), 55'000), "AR");
  ASSERT_FALSE(keyed.empty());
  EXPECT_GE(keyed.front().at, at);
  EXPECT_FALSE(testsupport::Asserted(edges, "DTR"));
  EXPECT_FALSE(testsupport::Asserted(edges, "RTS"));
}

TEST_F(KeyLineRig, AStopOrTheSocketClosingPutsTheKeyUpAtOnce) {
  for (const bool byStop : {true, false}) {
    testsupport::RigProgram rig = KeyingRig({"--key-line", "DTR", "--key-file", port_.Port()});
    ASSERT_EQ(rig.Next(), "ready");
    rig.Say(SendRequest(1, "tttttttttt", Clock::now(), 200));
    std::this_thread::sleep_for(100ms);  // inside the first dash, 600 ms long
    ASSERT_TRUE(testsupport::Asserted(Edges(), "DTR")) << byStop;
    const Clock::time_point asked = Clock::now();
    if (byStop) {
      rig.Say("2 stop");
      EXPECT_EQ(rig.Next(), "1 error stopped");
      EXPECT_EQ(rig.Next(), "2 ok");
    } else {
      rig.CloseSocket();  // as when the program that started it is killed
      EXPECT_TRUE(rig.Ended(5s));
    }
    const std::vector<testsupport::LineEdge> edges = Edges();
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR")) << byStop;
    // Up at once, not at the dash's end 500 ms later: within a loaded machine's scheduling.
    EXPECT_LT(edges.back().at, asked + 250ms) << byStop;
  }
}

TEST_F(KeyLineRig, RequestsThatCannotKeyAreAnsweredWithTheReason) {
  {
    testsupport::RigProgram rig = KeyingRig({"--key-line", "DTR", "--key-file", port_.Port()});
    ASSERT_EQ(rig.Next(), "ready");
    rig.Say("1 send 5 10 x");
    EXPECT_EQ(rig.Next(), "1 error \"x\" in a keying is not a whole number of 0 or more");
    rig.Say("2 send 5 10");
    EXPECT_EQ(rig.Next(), "2 error The last key mark is a key-down: the key would be left down");
    rig.Say(SendRequest(3, "t", Clock::now() + 10s));
    rig.Say(SendRequest(4, "t", Clock::now()));
    EXPECT_EQ(rig.Next(), "4 error a keying is under way: stop it first");
  }
  testsupport::RigProgram withoutKeyLine = KeyingRig({});
  ASSERT_EQ(withoutKeyLine.Next(), "ready");
  withoutKeyLine.Say("1 send 5 10 20");
  EXPECT_EQ(withoutKeyLine.Next(), "1 error no key line: keyquill-rig was started without --key-line");

  testsupport::RigProgram missingPort = KeyingRig({"--key-line", "RTS", "--key-file", "/dev/keyquill-no-such-port"});
  EXPECT_EQ(missingPort.Next(),
            "refused /dev/keyquill-no-such-port does not exist: check the key port's name and that the adapter is "
            "plugged in");
}

}  // namespace
