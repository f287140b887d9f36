// The key line through the rig program (keyquill-rig --key-line ...): the send and stop requests of RigProtocol.h,
// and the key up when the socket closes, on a pseudo-terminal whose modem lines the preloaded shim fakes. The rig
// is Hamlib's dummy rig, PTT through CAT, so that no rigctld is needed.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/WaveBuilder.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/KeyMarksText.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// keyquill-rig on one end of a socket pair, the test on the other.
class RigProgram {
 public:
  explicit RigProgram(const std::vector<std::string>& key_options) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
    std::vector<std::string> arguments{KEYQUILL_RIG, "--ptt-type", "RIG", "--model", "1", "--serial-speed", "0",
                                       "--lock-folder", locks_.Path().string()};
    arguments.insert(arguments.end(), key_options.begin(), key_options.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], STDIN_FILENO);
      dup2(ends[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    socket_ = ends[0];
  }
  ~RigProgram() {
    CloseSocket();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  void Say(const std::string& line) const {
    const std::string text = line + "\n";
    ASSERT_EQ(write(socket_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line, or "" when none comes in time.
  std::string Next(std::chrono::milliseconds timeout = 10s) {
    for (const auto giveUp = Clock::now() + timeout;;) {
      if (const std::size_t end = received_.find('\n'); end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
      pollfd input{socket_, POLLIN, 0};
      if (left <= 0ms || poll(&input, 1, static_cast<int>(left.count())) <= 0) return "";
      char buffer[256];
      const ssize_t count = read(socket_, buffer, sizeof buffer);
      if (count <= 0) return "";
      received_.append(buffer, static_cast<std::size_t>(count));
    }
  }
  void CloseSocket() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }
  bool Ended(std::chrono::milliseconds within) const {
    for (const auto giveUp = Clock::now() + within; Clock::now() < giveUp; std::this_thread::sleep_for(10ms))
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
    return false;
  }

 private:
  testsupport::TemporaryFolder locks_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string received_;
};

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
  RigProgram rig({"--key-line", "DTR", "--key-file", port_.Port()});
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
    RigProgram rig({"--key-line", "DTR", "--key-file", port_.Port()});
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
    RigProgram rig({"--key-line", "DTR", "--key-file", port_.Port()});
    ASSERT_EQ(rig.Next(), "ready");
    rig.Say("1 send 5 10 x");
    EXPECT_EQ(rig.Next(), "1 error \"x\" in a keying is not a whole number of 0 or more");
    rig.Say("2 send 5 10");
    EXPECT_EQ(rig.Next(), "2 error The last key mark is a key-down: the key would be left down");
    rig.Say(SendRequest(3, "t", Clock::now() + 10s));
    rig.Say(SendRequest(4, "t", Clock::now()));
    EXPECT_EQ(rig.Next(), "4 error a keying is under way: stop it first");
  }
  RigProgram withoutKeyLine({});
  ASSERT_EQ(withoutKeyLine.Next(), "ready");
  withoutKeyLine.Say("1 send 5 10 20");
  EXPECT_EQ(withoutKeyLine.Next(), "1 error no key line: keyquill-rig was started without --key-line");

  RigProgram missingPort({"--key-line", "RTS", "--key-file", "/dev/keyquill-no-such-port"});
  EXPECT_EQ(missingPort.Next(),
            "refused /dev/keyquill-no-such-port does not exist: check the key port's name and that the adapter is "
            "plugged in");
}

}  // namespace
