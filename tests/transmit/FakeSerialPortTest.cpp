// The fake serial port itself: what the tests of the key line and of a busy input on CD read through it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/ModemLines.h"

namespace {

using namespace std::chrono_literals;

class FakeSerialPortTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
    fd_ = open(port_.Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  int Lines() const {
    int lines = 0;
    EXPECT_EQ(ioctl(fd_, TIOCMGET, &lines), 0);
    return lines;
  }

  testsupport::FakeSerialPort port_;
  int fd_ = -1;
};

TEST_F(FakeSerialPortTest, TheInputsAreTheTestsAndTheOutputsTheProgramsWithTheOpenRaisingAndTheLastCloseDropping) {
  EXPECT_EQ(Lines(), TIOCM_DTR | TIOCM_RTS);  // as Linux leaves them at an open
  port_.SetInputs("CD DSR");
  const int clear = TIOCM_DTR | TIOCM_CD;  // an input cannot be set by the program
  ASSERT_EQ(ioctl(fd_, TIOCMBIC, &clear), 0);
  EXPECT_EQ(Lines(), TIOCM_RTS | TIOCM_CD | TIOCM_DSR);
  const int set = TIOCM_DTR;
  ASSERT_EQ(ioctl(fd_, TIOCMSET, &set), 0);
  port_.SetInputs("CTS RI");
  EXPECT_EQ(Lines(), TIOCM_DTR | TIOCM_CTS | TIOCM_RI);

  termios settings{};
  ASSERT_EQ(tcgetattr(fd_, &settings), 0);
  settings.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(fd_, TCSANOW, &settings), 0);
  close(fd_);
  fd_ = -1;
  EXPECT_FALSE(testsupport::Asserted(testsupport::ReadLineEdges(port_.EdgeLog()), "DTR"));

  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port_.EdgeLog());
  ASSERT_EQ(edges.size(), 6u);  // DTR, RTS up at the open; DTR down; DTR up, RTS down by TIOCMSET; DTR down at close
  for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_LE(edges[i - 1].at, edges[i].at);
}

TEST_F(FakeSerialPortTest, WaitingForAnInputReturnsWhenItChangesAndALostPortFailsEveryRequest) {
  auto waited = std::async(std::launch::async, [this] { return ioctl(fd_, TIOCMIWAIT, TIOCM_CD); });
  std::this_thread::sleep_for(50ms);
  port_.SetInputs("CTS");  // not waited for
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
  port_.SetInputs("CTS CD");
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);

  port_.SetInputs("LOST");
  int lines = 0;
  EXPECT_EQ(ioctl(fd_, TIOCMGET, &lines), -1);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
