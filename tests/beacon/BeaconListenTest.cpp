// keyquill-beacon --listen: loggers' datagrams over UDP keying Hamlib's dummy rig through rigctld and playing into the
// test run's PulseAudio sink, with a service manager of the test's own; the identification beside them; a port in use;
// the window's choice in a settings file.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/Listener.h"
#include "tests/beacon/BeaconProcess.h"
#include "tests/beacon/FakeServiceManager.h"
#include "tests/support/DummyRig.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UdpClient.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLongEnough = 30s;
constexpr std::size_t kUnit_ms = 40;  // 30 wpm, as the logger sets it

std::string Contents(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WaitForOutput(const BeaconProcess& beacon, const std::string& part) {
  for (const auto deadline = Clock::now() + kLongEnough; Clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if (beacon.Output().find(part) != std::string::npos) return true;
  return false;
}

class BeaconListen : public testing::Test {
 protected:
  std::vector<std::string> Arguments(std::vector<std::string> more) const {
    std::vector<std::string> arguments{"--ptt-type", "RIG", "--model", "2", "--rig-file", rig_, "--ptt-lead", "100",
                                       "--ptt-tail", "100", "--device", "default", "--log", Log().string(),
                                       "--listen", std::to_string(port_)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  std::filesystem::path Log() const { return folder_.Path() / "log.csv"; }
  std::string Listening() const { return "Listening for loggers on 127.0.0.1:" + std::to_string(port_); }
  bool Send(std::string_view datagram) const { return logger_.SendTo("127.0.0.1", port_, datagram); }

  testsupport::TemporaryFolder folder_;
  const std::string rig_ = testsupport::FixtureRigAddress();
  const std::uint16_t port_ = testsupport::FreeUdpPort();
  const testsupport::UdpClient logger_;
};

// Without TEXT the beacon keys only what loggers send: a text with '^' keyed in one keying of PTT and answered once
// sent, a longer one cut off by an abort (ESC 4), answered "break", PTT released at once; each in the log with its
// sender and result, the first also on standard output with its duration, and the status says when a logger keyed.
TEST_F(BeaconListen, KeysWhatLoggersSendAndStopsAtAnAbort) {
  FakeServiceManager manager(folder_.Path(), std::nullopt);
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  testsupport::PttSampler sampler(rig_, [&recorder] { return recorder.FramesRecorded(); });
  BeaconProcess beacon(folder_.Path(), Arguments({}));
  ASSERT_TRUE(WaitForOutput(beacon, Listening())) << beacon.Output() << beacon.Errors();

  ASSERT_TRUE(Send("\x1b" "230"));
  ASSERT_TRUE(Send("test^"));
  EXPECT_EQ(logger_.Receive(10s), "test\r\n");
  ASSERT_TRUE(sampler.WaitFor(false, Clock::now() + 5s));

  ASSERT_TRUE(Send("paris paris paris^"));
  ASSERT_TRUE(sampler.WaitFor(true, Clock::now() + 5s));
  std::this_thread::sleep_for(1500ms);
  const auto aborted = Clock::now();
  ASSERT_TRUE(Send("\x1b" "4"));
  EXPECT_EQ(logger_.Receive(5s), "break\r\n");
  const auto released = sampler.WaitFor(false, Clock::now() + 5s);
  ASSERT_TRUE(released);
  EXPECT_LT(released->time - aborted, 500ms);
  EXPECT_FALSE(logger_.Receive(300ms)) << "one reply to each text";

  beacon.Signal(SIGTERM);
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  const std::vector<testsupport::PttChange> changes = sampler.Stop();
  const std::vector<std::int16_t> samples = recorder.Stop();
  // Keyed once for each text.
  ASSERT_EQ(changes.size(), 5u);
  const auto transmissions = testsupport::DecodeTransmissions(
      testsupport::FindKeyingRuns(samples), testsupport::FramesOf(kUnit_ms), testsupport::FramesOf(300));
  ASSERT_GE(transmissions.size(), 2u);
  EXPECT_EQ(transmissions[0].text, "TEST");
  EXPECT_TRUE(transmissions[1].text.starts_with("PA")) << transmissions[1].text;

  const std::string output = beacon.Output();
  EXPECT_NE(output.find("logger 127.0.0.1:"), std::string::npos) << output;
  EXPECT_NE(output.find("\"test\" sent, 1.1 s"), std::string::npos) << output;
  EXPECT_NE(output.find("\"paris paris paris\" stopped"), std::string::npos) << output;
  const std::string log = Contents(Log());
  EXPECT_NE(log.find(",test,"), std::string::npos) << log;
  EXPECT_NE(log.find(",sent,from logger 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(",paris paris paris,"), std::string::npos) << log;
  EXPECT_NE(log.find(",stopped,from logger 127.0.0.1:"), std::string::npos) << log;
  const std::vector<std::string> statuses = manager.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), Listening());
  EXPECT_TRUE(std::ranges::any_of(statuses, [](const std::string& status) {
    return status.find("a logger keyed last at ") != std::string::npos;
  }));
}

// With TEXT, the identification goes as before, and a logger's text through the same transmitter.
TEST_F(BeaconListen, TheIdentificationGoesBesideTheLoggers) {
  BeaconProcess beacon(folder_.Path(), Arguments({"--every", "1", "--unit", "55", "k1"}));
  ASSERT_TRUE(WaitForOutput(beacon, Listening())) << beacon.Output() << beacon.Errors();
  ASSERT_TRUE(WaitForOutput(beacon, "UTC  k1  ")) << beacon.Output() << beacon.Errors();
  ASSERT_TRUE(Send("qrz^"));
  EXPECT_EQ(logger_.Receive(10s), "qrz\r\n");
  beacon.Signal(SIGTERM);
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_NE(beacon.Output().find("\"qrz\" sent"), std::string::npos) << beacon.Output();
}

// A port another program holds is said in one line before anything is keyed, and ends the beacon with status 2.
TEST_F(BeaconListen, APortInUseEndsItWithStatusTwo) {
  const remote::Listener other({"127.0.0.1", port_});
  testsupport::PttSampler sampler(rig_);
  BeaconProcess beacon(folder_.Path(), Arguments({}));
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 2);
  const std::vector<std::string> errors = beacon.ErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": another program uses the port"),
            std::string::npos)
      << errors.back();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sampler.Stop().size(), 1u) << "keyed";
}

// The window's choice in a --config file: Listen=1 listens on ListenAddress as --listen would, with no message of
// its own in the file; an address that is none ends the beacon with status 2, naming the setting and its value.
TEST_F(BeaconListen, TheWindowsChoiceInTheSettingsFileListensAsTheOptionDoes) {
  const std::filesystem::path settings = folder_.Path() / "station.ini";
  const std::vector<std::string> station{"--config", settings.string(), "--ptt-type", "RIG", "--model", "2",
                                         "--rig-file", rig_, "--device", "default"};
  std::ofstream(settings) << "[Keyquill]\nListen=1\nListenAddress=127.0.0.1:" << port_ << "\n";
  {
    BeaconProcess beacon(folder_.Path(), station);
    ASSERT_TRUE(WaitForOutput(beacon, Listening())) << beacon.Output() << beacon.Errors();
    ASSERT_TRUE(Send("qrz^"));
    EXPECT_EQ(logger_.Receive(10s), "qrz\r\n");
    beacon.Signal(SIGTERM);
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  }
  std::ofstream(settings) << "[Keyquill]\nListen=1\nListenAddress=127.0.0.1:99999\n";
  BeaconProcess beacon(folder_.Path(), station);
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 2);
  const std::vector<std::string> errors = beacon.ErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("ListenAddress"), std::string::npos) << errors.back();
  EXPECT_NE(errors.back().find("127.0.0.1:99999"), std::string::npos) << errors.back();
}

}  // namespace
}  // namespace beacontest
