/*
 * Keys a serial port's modem lines through KeyLine and reads back what happened from the edge log
 * that the preloaded shim keeps for a fake port. A test opens the line, which itself logs edges,
 * then calls Send with the marks of a synthesised sound and compares the logged edges with the
 * text, the instant aimed at or the ending that Send returned. Send holds its thread until the
 * keying ends, so the tests that interrupt it run it on a second thread. Refusals are checked on
 * the constructor, for ports that cannot key, and on Send, for marks that cannot be keyed.
 */
#include "transmit/KeyLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/WaveBuilder.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/Ptt.h"

namespace {

using namespace std::chrono_literals;
using synthesis::KeyingShape;
using testsupport::LineEdge;
using transmit::KeyingResult;
using transmit::KeyLine;
using transmit::ModemLine;

// Serves as the group id as well as the user id when the child in RefusalOf gives up root.
constexpr uid_t kNobody = 65534;

// Only the key marks of the sound are used here; the tone and the volumes merely complete the
// settings.
synthesis::Sound SoundOf(const std::string& text, int32_t unit_ms, KeyingShape keying = KeyingShape::Standard) {
  return synthesis::BuildMarkedSound({.unit_ms = unit_ms, .tone_hz = 800, .left_volume = 20000, .right_volume = 0,
                                      .keying = keying},
                                     text);
}

class KeyLineTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, where missing edges would otherwise
  // look like faults of the key line.
  void SetUp() override {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  }

  // Reads the log afresh at each call, so a vector taken earlier does not grow: call it again
  // after each action to be checked.
  std::vector<LineEdge> Edges() const { return testsupport::ReadLineEdges(port_.EdgeLog()); }

  // Belongs to the fixture and so outlives the KeyLine in a test body, which lets the log be read
  // after the line is destroyed.
  testsupport::FakeSerialPort port_;
};

TEST_F(KeyLineTest, TheLinesTheOpenAssertsAreReleasedAtOnceAndStayReleasedAfterDestruction) {
  {
    const KeyLine line(port_.Port());
    const std::vector<LineEdge> edges = Edges();
    // As Linux does: both up at the open, then both down before the constructor returns.
    ASSERT_EQ(edges.size(), 4u);
    // Which of the two lines comes up first is left open; only that both first edges are
    // assertions counts.
    EXPECT_TRUE(edges[0].asserted && edges[1].asserted);
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR"));
    EXPECT_FALSE(testsupport::Asserted(edges, "RTS"));
  }
  EXPECT_FALSE(testsupport::Asserted(Edges(), "DTR"));
  EXPECT_FALSE(testsupport::Asserted(Edges(), "RTS"));
}

TEST_F(KeyLineTest, PttOnRtsAndTheKeyOnDtrShareOneOpenAndDestructionReleasesBoth) {
  {
    KeyLine line(port_.Port());
    // Raised before the keying, so that the check after Send shows that keying DTR leaves RTS as
    // it was.
    line.Set(ModemLine::Rts, true);
    const synthesis::Sound sound = SoundOf("e", 55);
    EXPECT_EQ(line.Send(ModemLine::Dtr, sound.timeline.marks, KeyLine::Clock::now(), {}).ending,
              KeyingResult::Ending::Sent);
    EXPECT_TRUE(testsupport::Asserted(Edges(), "RTS"));
    EXPECT_FALSE(testsupport::Asserted(Edges(), "DTR"));
    line.Set(ModemLine::Dtr, true);  // left keyed, for the destructor to release
  }
  EXPECT_FALSE(testsupport::Asserted(Edges(), "RTS"));
  EXPECT_FALSE(testsupport::Asserted(Edges(), "DTR"));
}

struct DecodeCase {
  KeyingShape keying;
  int32_t unit_ms;
};

class KeyLineDecode : public KeyLineTest, public testing::WithParamInterface<DecodeCase> {};

TEST_P(KeyLineDecode, TheEdgesGiveBackTheText) {
  const auto [keying, unit_ms] = GetParam();
  // The text has a dash, a dot, letters mixing or repeating them and a word space, so each kind of
  // gap must be told apart for it to decode.
  const synthesis::Sound sound = SoundOf("te am", unit_ms, keying);
  KeyLine line(port_.Port());
  const std::size_t atOpen = Edges().size();  // the open's own blip, measured by the benchmark
  const KeyingResult result = line.Send(ModemLine::Dtr, sound.timeline.marks, KeyLine::Clock::now() + 50ms, {});
  EXPECT_EQ(result.ending, KeyingResult::Ending::Sent) << result.message;
  const std::vector<LineEdge> edges = Edges();
  const auto keyed = std::span(edges).subspan(atOpen);
  // The decoder takes the unit in microseconds, so 55 ms is passed as 55,000, and it answers in
  // capitals whatever the case of the text sent.
  EXPECT_EQ(testsupport::DecodeMorse(testsupport::KeyingRunsOf(keyed, "DTR"), static_cast<std::size_t>(unit_ms) * 1000),
            "TE AM");
  EXPECT_FALSE(testsupport::Asserted(edges, "DTR"));
  EXPECT_FALSE(testsupport::Asserted(edges, "RTS"));
}

INSTANTIATE_TEST_SUITE_P(BothKeyingsAtThreeSpeeds, KeyLineDecode,
                         testing::Values(DecodeCase{KeyingShape::Classic, 55}, DecodeCase{KeyingShape::Classic, 80},
                                         DecodeCase{KeyingShape::Classic, 110}, DecodeCase{KeyingShape::Standard, 55},
                                         DecodeCase{KeyingShape::Standard, 80}, DecodeCase{KeyingShape::Standard, 110}),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                           // Test names may hold only letters and digits here, and must differ:
                           // Standard at 80 ms becomes "Standard80ms".
                           return std::string(info.param.keying == KeyingShape::Standard ? "Standard" : "Classic") +
                                  std::to_string(info.param.unit_ms) + "ms";
                         });

TEST_F(KeyLineTest, TheFirstKeyDownLandsOnTheInstantAimedAt) {
  const synthesis::Sound sound = SoundOf("e", 55);
  KeyLine line(port_.Port());
  const KeyLine::Clock::time_point at = KeyLine::Clock::now() + 300ms;
  ASSERT_EQ(line.Send(ModemLine::Dtr, sound.timeline.marks, at, {}).ending, KeyingResult::Ending::Sent);
  const std::vector<LineEdge> edges = Edges();
  // Skips the four edges of the open, counted in the first test; the assertions among them came
  // before the instant aimed at and would be taken for an early key-down.
  const auto firstDown = std::find_if(edges.begin() + 4, edges.end(), [](const LineEdge& e) { return e.asserted; });
  ASSERT_NE(firstDown, edges.end());
  // Never early; late by no more than a loaded machine's scheduling (the benchmark measures how little).
  EXPECT_GE(firstDown->at, at);
  EXPECT_LT(firstDown->at, at + 50ms);
}

TEST_F(KeyLineTest, AStopFromAnotherThreadReleasesTheKeyAtOnceAndEndsTheKeying) {
  const synthesis::Sound sound = SoundOf("tttttttttttttttttttt", 110);  // a key down most of 13 s
  KeyLine line(port_.Port());
  std::stop_source stop;
  // The future is declared after the line, the sound and the stop source, so it is destroyed
  // first, and its destructor waits for Send to return. The references the lambda holds therefore
  // stay valid even when an assertion leaves the test early.
  auto keying = std::async(std::launch::async, [&] {
    return line.Send(ModemLine::Dtr, sound.timeline.marks, KeyLine::Clock::now(), stop.get_token());
  });
  // A dash lasts three units, 330 ms at 110 ms a unit, so the key is still down 200 ms after the
  // start.
  std::this_thread::sleep_for(200ms);  // inside the first dash
  ASSERT_TRUE(testsupport::Asserted(Edges(), "DTR"));
  const KeyLine::Clock::time_point stopped = KeyLine::Clock::now();
  stop.request_stop();
  const std::vector<LineEdge> atStop = Edges();
  EXPECT_FALSE(testsupport::Asserted(atStop, "DTR"));  // released by the thread that stopped it, before it went on
  // Five seconds is well short of the whole message, so a Send that ignored the stop would fail
  // here rather than finish by itself.
  ASSERT_EQ(keying.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(keying.get().ending, KeyingResult::Ending::Stopped);
  EXPECT_EQ(Edges().size(), atStop.size()) << "an edge after the stop";
  EXPECT_GE(atStop.back().at, stopped);
}

TEST_F(KeyLineTest, APortLostMidMessageEndsTheKeyingAsFailedNamingThePort) {
  const synthesis::Sound sound = SoundOf("eeeeeeeeee", 55);
  KeyLine line(port_.Port());
  auto keying = std::async(std::launch::async, [&] {
    return line.Send(ModemLine::Dtr, sound.timeline.marks, KeyLine::Clock::now(), {});
  });
  // Ten dots with three-unit gaps between them take 37 units, about 2 s at 55 ms, so the port is
  // lost with most of the marks still to come.
  std::this_thread::sleep_for(300ms);
  port_.SetInputs("LOST");
  ASSERT_EQ(keying.wait_for(5s), std::future_status::ready);
  const KeyingResult result = keying.get();
  EXPECT_EQ(result.ending, KeyingResult::Ending::Failed);
  EXPECT_NE(result.message.find(port_.Port()), std::string::npos) << result.message;
  EXPECT_NE(result.message.find("lost"), std::string::npos) << result.message;
}

TEST_F(KeyLineTest, MarksThatWouldLeaveTheKeyDownOrRunBackwardsAreRefused) {
  KeyLine line(port_.Port());
  // In turn: a lone key-down, a key-down as the last mark, a key-up at 5 after a key-down at 10,
  // and two key-downs with no key-up.
  const std::vector<std::vector<synthesis::KeyMark>> cases{
      {{10, true}}, {{10, false}, {20, true}}, {{10, true}, {5, false}}, {{10, true}, {20, true}}};
  for (const auto& marks : cases)
    EXPECT_THROW(line.Send(ModemLine::Dtr, marks, KeyLine::Clock::now(), {}), std::invalid_argument);
  EXPECT_FALSE(testsupport::Asserted(Edges(), "DTR"));
}

// Why a key line on `port` is refused; as an ordinary user's program is told it when `as_user`: where the test runs
// as root (whom no permission stops), the port is then opened in a child that has become nobody.
std::string RefusalOf(const std::string& port, bool as_user) {
  // Gives "opened" when nothing is refused, a text that holds neither a port name nor a remedy, so
  // the caller's checks then fail.
  const auto refusal = [&port]() -> std::string {
    try {
      const KeyLine line(port);
      return "opened";
    } catch (const transmit::RigRefused& refused) {
      return refused.what();
    }
  };
  if (!as_user || geteuid() != 0) return refusal();
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group.
    const bool nobody = setgid(kNobody) == 0 && setuid(kNobody) == 0;
    const std::string message = nobody ? refusal() : "cannot become nobody";
    // Leaves without running the destructors and exit handlers of the test program that the fork
    // copied.
    _exit(write(ends[1], message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  // The parent must close its own writing end, or read would never report the end of the pipe and
  // the loop below would hang.
  close(ends[1]);
  std::string message;
  char buffer[512];
  for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(count));
  close(ends[0]);
  // Reaps the child only after the pipe is drained, so a child still writing is never waited for.
  waitpid(child, nullptr, 0);
  return message;
}

// Every port that cannot key names itself and what to do about it, before any line is touched.
TEST_F(KeyLineTest, APortThatCannotKeyIsRefusedWithItsNameAndTheRemedy) {
  testsupport::TemporaryFolder folder;
  const std::string locked = (folder.Path() / "ttyLocked").string();
  std::ofstream(locked).put('x');
  // With no permission bits, the file can be opened by root but not by nobody, hence the switch of
  // user for this case.
  chmod(locked.c_str(), 0);
  chmod(folder.Path().c_str(), 0711);  // so that the file's own mode is what refuses an ordinary user
  const std::string plain = (folder.Path() / "ttyPlain").string();
  std::ofstream(plain).put('x');
  // Keeps the port open throughout the loop, which is what makes the second open of the same port
  // be refused as taken.
  const KeyLine holder(port_.Port());

  struct Case {
    std::string port;
    std::string remedy;
    // Set only where the refusal hangs on file permissions; the other ports are refused to root as
    // well.
    bool as_user = false;
  };
  std::vector<Case> cases{{(folder.Path() / "ttyUSB9").string(), "does not exist"},
                          {plain, "is not a serial port"},
                          {port_.Port(), "taken by another program"}};
  cases.push_back({locked, "sudo adduser $USER dialout and log in again", true});
  for (const Case& c : cases) {
    const std::string message = RefusalOf(c.port, c.as_user);
    // Searching backwards from position 0 can match only at the very start, so the message must
    // begin with the port's name.
    EXPECT_EQ(message.rfind(c.port, 0), 0u) << message;
    EXPECT_NE(message.find(c.remedy), std::string::npos) << message;
  }
}

}  // namespace
