// keyquill-beacon keying a serial port's DTR or RTS line through the rig program, against a pseudo-terminal whose
// modem lines the preloaded shim fakes and logs. With PTT off the rig program locks no port in a lock folder: the
// key line's own lock is on the device.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "synthesis/ProgrammePresets.h"
#include "tests/beacon/BeaconProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

// The planned first tone of a line of the beacon's output ("... planned 2027-01-01 07:05:14.766 UTC, +0 ms").
std::optional<std::chrono::system_clock::time_point> PlannedIn(const std::string& line) {
  const std::size_t planned = line.find("planned ");
  std::tm utc{};
  int milliseconds = 0;
  if (planned == std::string::npos ||
      std::sscanf(line.c_str() + planned, "planned %d-%d-%d %d:%d:%d.%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milliseconds) != 7)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(milliseconds);
}

// An instant of the system clock on the steady clock, for the edges' times: the two clocks read together now.
std::chrono::steady_clock::time_point SteadyAt(std::chrono::system_clock::time_point at) {
  const auto steadyNow = std::chrono::steady_clock::now();
  const auto systemNow = std::chrono::system_clock::now();
  return steadyNow + std::chrono::duration_cast<std::chrono::steady_clock::duration>(at - systemNow);
}

// The decoded edges give back the text at every speed, on either line, and both lines are idle afterwards.
TEST(BeaconKeyLine, TheLineKeysTheTextAtEverySpeedAndIsLeftIdle) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  struct Case {
    std::string line;
    int unit_ms;
  };
  for (const Case& c : {Case{"DTR", 55}, Case{"DTR", 80}, Case{"DTR", 110}, Case{"RTS", 55}, Case{"RTS", 80},
                        Case{"RTS", 110}}) {
    testsupport::TemporaryFolder folder;
    std::ofstream(folder.Path() / "settings.ini") << "";
    testsupport::FakeSerialPort port;
    BeaconProcess beacon(folder.Path(), {"--config", (folder.Path() / "settings.ini").string(), "--key-type", c.line,
                                         "--key-file", port.Port(), "--count", "1", "--unit",
                                         std::to_string(c.unit_ms), "dl0abc"});
    ASSERT_EQ(beacon.ExitCode(60s), 0) << c.line << " " << c.unit_ms << ": " << beacon.Errors();
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
    // The open raises both lines, and the rig program puts them down at once: four edges before any keying.
    ASSERT_GT(edges.size(), 4u) << c.line << " " << c.unit_ms;
    const auto keyed = std::span(edges).subspan(4);
    EXPECT_EQ(testsupport::DecodeMorse(testsupport::KeyingRunsOf(keyed, c.line), c.unit_ms * 1000), "DL0ABC")
        << c.line << " " << c.unit_ms;
    // The other line is never keyed.
    EXPECT_TRUE(testsupport::KeyingRunsOf(keyed, c.line == "DTR" ? "RTS" : "DTR").empty()) << c.line;
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR")) << c.line << " " << c.unit_ms;
    EXPECT_FALSE(testsupport::Asserted(edges, "RTS")) << c.line << " " << c.unit_ms;
  }
}

// A programme's carrier is the key held down for its length, its texts keyed at their own speeds around it, in both
// keyings (whose tones measure their lengths differently, the key line's the same).
TEST(BeaconKeyLine, AProgrammesCarrierHoldsTheKeyDownForItsLength) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  for (const std::string keying : {"classic", "standard"}) {
    testsupport::TemporaryFolder folder;
    std::ofstream(folder.Path() / "settings.ini") << "";
    std::ofstream(folder.Path() / "beacon.programme") << "text k\ncarrier 1500 ms\npause 500 ms\nspeed 80 ms\ntext 1\n";
    testsupport::FakeSerialPort port;
    BeaconProcess beacon(folder.Path(), {"--config", (folder.Path() / "settings.ini").string(), "--key-type", "DTR",
                                         "--key-file", port.Port(), "--count", "1", "--unit", "55", "--keying",
                                         keying, "--programme", (folder.Path() / "beacon.programme").string()});
    ASSERT_EQ(beacon.ExitCode(60s), 0) << keying << ": " << beacon.Errors();
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
    ASSERT_GT(edges.size(), 4u) << keying;
    const std::vector<testsupport::KeyingRun> runs = testsupport::KeyingRunsOf(std::span(edges).subspan(4), "DTR");
    const auto carrier = std::ranges::max_element(
        runs, [](const auto& a, const auto& b) { return !a.tone || (b.tone && a.frame_count < b.frame_count); });
    ASSERT_NE(carrier, runs.end()) << keying;
    EXPECT_NEAR(static_cast<double>(carrier->frame_count), 1'500'000, 2'000) << keying << ": in microseconds";
    EXPECT_EQ(testsupport::DecodeMorse(std::span(runs.begin(), carrier), 55'000), "K") << keying;
    EXPECT_EQ(testsupport::DecodeMorse(std::span(carrier + 1, runs.end()), 80'000), "1") << keying;
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR")) << keying;
  }
}

// PTT on RTS and the key on DTR of one port: one open of the port (no stray key-down from a second one), PTT keyed
// the lead before the first key-down and released the tail after the last key-up.
TEST(BeaconKeyLine, PttOnTheOtherLineOfTheKeyPortIsKeyedTheLeadBeforeAndReleasedTheTailAfter) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  constexpr auto lead = 300ms, tail = 400ms;
  testsupport::TemporaryFolder folder;
  std::ofstream(folder.Path() / "settings.ini") << "";
  testsupport::FakeSerialPort port;
  BeaconProcess beacon(folder.Path(),
                       {"--config", (folder.Path() / "settings.ini").string(), "--key-type", "DTR", "--key-file",
                        port.Port(), "--ptt-type", "RTS", "--ptt-file", port.Port(), "--ptt-lead", "300",
                        "--ptt-tail", "400", "--count", "1", "--unit", "55", "k1"});
  ASSERT_EQ(beacon.ExitCode(60s), 0) << beacon.Errors();
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  ASSERT_GT(edges.size(), 4u);
  const auto keyed = std::span(edges).subspan(4);  // after the one open's four edges
  EXPECT_EQ(testsupport::DecodeMorse(testsupport::KeyingRunsOf(keyed, "DTR"), 55'000), "K1");
  const auto isLine = [](std::string_view line) {
    return [line](const testsupport::LineEdge& edge) { return edge.line == line; };
  };
  const auto firstDtr = std::ranges::find_if(keyed, isLine("DTR"));
  const auto lastDtr = std::ranges::find_if(keyed.rbegin(), keyed.rend(), isLine("DTR"));
  const auto firstRts = std::ranges::find_if(keyed, isLine("RTS"));
  const auto lastRts = std::ranges::find_if(keyed.rbegin(), keyed.rend(), isLine("RTS"));
  ASSERT_TRUE(firstDtr != keyed.end() && firstRts != keyed.end());
  EXPECT_TRUE(firstRts->asserted && !lastRts->asserted);
  // No second open: RTS goes up once and down once.
  EXPECT_EQ(std::ranges::count_if(keyed, isLine("RTS")), 2);
  // The rig program answers and keys within milliseconds: 50 ms either way, as for PTT through a rig.
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(firstDtr->at - firstRts->at).count(), Ms(lead).count(), 50);
  EXPECT_NEAR(Ms(lastRts->at - lastDtr->at).count(), Ms(tail).count(), 50);
  EXPECT_FALSE(testsupport::Asserted(edges, "DTR"));
  EXPECT_FALSE(testsupport::Asserted(edges, "RTS"));
}

// On the clock the first key-down falls on the boundary, as a first tone does, to the clock accuracy on-the-clock
// schedules have: 20 ms.
TEST(BeaconKeyLine, OnTheClockTheFirstKeyDownFallsOnTheBoundary) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  testsupport::TemporaryFolder folder;
  std::ofstream(folder.Path() / "settings.ini") << "";
  testsupport::FakeSerialPort port;
  BeaconProcess beacon(folder.Path(), {"--config", (folder.Path() / "settings.ini").string(), "--key-type", "DTR",
                                       "--key-file", port.Port(), "--period", "5s", "--count", "1", "--unit", "55",
                                       "e"});
  ASSERT_EQ(beacon.ExitCode(60s), 0) << beacon.Errors();
  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), 1u) << beacon.Output();
  const std::optional<std::chrono::system_clock::time_point> boundary = PlannedIn(lines[0]);
  ASSERT_TRUE(boundary) << lines[0];
  EXPECT_EQ(boundary->time_since_epoch() % 5s, 0s) << lines[0];
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  ASSERT_GT(edges.size(), 4u);
  const auto firstDown = std::ranges::find_if(std::span(edges).subspan(4), [](const testsupport::LineEdge& edge) {
    return edge.line == "DTR" && edge.asserted;
  });
  ASSERT_NE(firstDown, std::span(edges).subspan(4).end());
  EXPECT_NEAR(Ms(firstDown->at - SteadyAt(*boundary)).count(), 0, 20);
}

// The HF chain keyed by the line, as the chain's beacons key their transmitters, with PTT and the bands through the
// rig keyed by CAT: each of the five bands in its own slot, 10 s apart, keyed as its slot begins and the rig on its
// band before then (ptt-timing-benchmark measures how near the boundaries). The chain's longest call leaves the
// least time between two bands, 1.1 s; instrumented, the beacon takes several times longer to end one transmission
// and build the next, so the shortest call (2.5 s) is sent there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kChainCall = "W6WX";
#else
constexpr const char* kChainCall = "JA2IGY";
#endif
TEST(BeaconKeyLine, TheHfChainKeysEveryBandInItsSlotOnItsBand) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  testsupport::TemporaryFolder folder;
  std::ofstream(folder.Path() / "settings.ini") << "";
  testsupport::FakeSerialPort port;
  testsupport::DummyRig rig(folder.Path());
  // A chain slot whose first band begins 6 to 15 s from now.
  const auto intoCycle_s =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() % 180;
  const auto chainSlot = (intoCycle_s + 6 + 9) / 10 % 18 + 1;
  testsupport::RigSampler sampler(rig.Address());
  BeaconProcess beacon(folder.Path(), {"--config", (folder.Path() / "settings.ini").string(), "--ptt-type", "RIG",
                                       "--model", "2", "--rig-file", rig.Address(), "--ptt-lead", "50", "--ptt-tail",
                                       "50", "--key-type", "DTR", "--key-file", port.Port(), "--preset", "hf-chain",
                                       kChainCall, "--slot", std::to_string(chainSlot), "--count", "5"});
  ASSERT_EQ(beacon.ExitCode(120s), 0) << beacon.Errors();
  const std::vector<testsupport::RigReading> readings = sampler.Stop();
  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), synthesis::kHfChainBands_hz.size()) << beacon.Output();
  const std::optional<std::chrono::system_clock::time_point> first = PlannedIn(lines[0]);
  ASSERT_TRUE(first) << lines[0];
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(first->time_since_epoch()).count() % 180, (chainSlot - 1) * 10)
      << lines[0];
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  ASSERT_GT(edges.size(), 4u);
  const auto keyed = std::span(edges).subspan(4);
  for (std::size_t band = 0; band < lines.size(); ++band) {
    const std::optional<std::chrono::system_clock::time_point> planned = PlannedIn(lines[band]);
    ASSERT_TRUE(planned) << lines[band];
    EXPECT_EQ(*planned - *first, static_cast<int>(band) * 10s) << lines[band];
    const auto boundary = SteadyAt(*planned);
    const auto down = std::ranges::find_if(keyed, [&](const testsupport::LineEdge& edge) {
      return edge.line == "DTR" && edge.asserted && edge.at > boundary - 1s;
    });
    ASSERT_NE(down, keyed.end()) << lines[band];
    EXPECT_LT(down->at, boundary + 1s) << lines[band];
    const auto last = std::ranges::find_if(readings.rbegin(), readings.rend(), [&](const testsupport::RigReading& r) {
      return r.at < boundary;
    });
    ASSERT_NE(last, readings.rend()) << lines[band];
    EXPECT_EQ(last->frequency_hz, synthesis::kHfChainBands_hz[band]) << lines[band];
  }
}

// The rig program the beacon started, from the beacon's children.
pid_t RigProgramOf(pid_t beacon) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(beacon) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) return child;
  }
  return -1;
}

// Starts a beacon keying DTR of `port` through a long text and returns once the key is down.
std::unique_ptr<BeaconProcess> KeyingBeacon(const testsupport::TemporaryFolder& folder,
                                            const testsupport::FakeSerialPort& port) {
  std::ofstream(folder.Path() / "settings.ini") << "";
  // Dashes of 330 ms and a long text: the key is down at times when a signal comes.
  auto beacon = std::make_unique<BeaconProcess>(
      folder.Path(), std::vector<std::string>{"--config", (folder.Path() / "settings.ini").string(), "--key-type",
                                              "DTR", "--key-file", port.Port(), "--count", "1", "--unit", "110",
                                              "tttttttttttttttttttt"});
  const auto keyed = [&port] { return testsupport::Asserted(testsupport::ReadLineEdges(port.EdgeLog()), "DTR"); };
  for (const auto giveUp = std::chrono::steady_clock::now() + 30s;
       !keyed() && std::chrono::steady_clock::now() < giveUp;)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  return beacon;
}

// However the beacon ends mid-message, the key goes up and both lines are left idle: a stop signal, which stops the
// keying; a SIGKILL, which the rig program sees as its socket closing, within 100 ms.
TEST(BeaconKeyLine, TheKeyGoesUpHoweverTheBeaconEnds) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  struct Case {
    std::string what;
    int signal_number;
    std::chrono::milliseconds keyUpWithin;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM, 1000ms}, Case{"SIGKILL", SIGKILL, 100ms}}) {
    testsupport::TemporaryFolder folder;
    testsupport::FakeSerialPort port;
    const std::unique_ptr<BeaconProcess> beacon = KeyingBeacon(folder, port);
    // Keying: past the four edges of the port's open.
    ASSERT_GT(testsupport::ReadLineEdges(port.EdgeLog()).size(), 4u) << c.what << ": " << beacon->Errors();
    const auto signalled = std::chrono::steady_clock::now();
    beacon->Signal(c.signal_number);
    ASSERT_TRUE(beacon->ExitCode(30s)) << c.what;
    std::this_thread::sleep_for(300ms);  // for the rig program left behind by a SIGKILL to see its socket close
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR")) << c.what;
    EXPECT_FALSE(testsupport::Asserted(edges, "RTS")) << c.what;
    const auto keyUp = std::ranges::find_if(edges, [&](const testsupport::LineEdge& edge) {
      return edge.at >= signalled && edge.line == "DTR" && !edge.asserted;
    });
    // The key may have been up between two dashes when the signal came: then no key-up follows it.
    if (keyUp != edges.end()) EXPECT_LT(keyUp->at - signalled, c.keyUpWithin) << c.what;
  }
}

// A SIGKILL of the rig program leaves the key line to the kernel, whose close of the port drops both lines: the port
// keeps HUPCL (the shim sees no close by the kernel, so the setting is what is checked). The transmission fails.
TEST(BeaconKeyLine, AKilledRigProgramLeavesThePortToDropItsLines) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  testsupport::TemporaryFolder folder;
  testsupport::FakeSerialPort port;
  const std::unique_ptr<BeaconProcess> beacon = KeyingBeacon(folder, port);
  const pid_t rig = RigProgramOf(beacon->Id());
  ASSERT_GT(rig, 0);
  ASSERT_EQ(kill(rig, SIGKILL), 0);
  const std::optional<int> ended = beacon->ExitCode(30s);
  ASSERT_TRUE(ended);
  EXPECT_NE(*ended, 0) << beacon->Output();
  const int fd = open(port.Port().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  close(fd);
  EXPECT_TRUE(settings.c_cflag & HUPCL);
}

// A beacon that sends a programme once, keyed by DTR of a fake port with PTT through a dummy rig of its own keyed by
// CAT, whose level steps are then the rig's RF power: the keeper's power 50 W of the rig's 100 W.
class SteppingBeacon : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
    ASSERT_TRUE(testsupport::RigPttProbe(rig_.Address()).SetPower(0.5));
  }

  // The arguments that send the programme `steps` once.
  std::vector<std::string> Arguments(const std::string& steps) const {
    std::ofstream(folder_.Path() / "settings.ini") << "";
    std::ofstream(folder_.Path() / "steps.txt") << steps;
    return {"--config", (folder_.Path() / "settings.ini").string(), "--ptt-type", "RIG", "--model", "2",
            "--rig-file", rig_.Address(), "--key-type", "DTR", "--key-file", port_.Port(), "--count", "1",
            "--programme", (folder_.Path() / "steps.txt").string()};
  }

  testsupport::TemporaryFolder folder_;
  testsupport::FakeSerialPort port_;
  testsupport::DummyRig rig_{folder_.Path()};
};

// Keyed by the line with PTT through a rig keyed by CAT, a programme's level steps are the rig's RF power: each step
// a share of the power the rig had, made while the key is up before the tone it is for, and the power set back
// after the transmission.
TEST_F(SteppingBeacon, LevelStepsStepTheRigsRfPowerWhileTheKeyIsUp) {
  testsupport::RigSampler sampler(rig_.Address());
  BeaconProcess beacon(folder_.Path(), Arguments("text E\nlevel -3 dB\ncarrier 300 ms\npause 300 ms\n"
                                                 "level -10 dB\ncarrier 300 ms\n"));
  ASSERT_EQ(beacon.ExitCode(60s), 0) << beacon.Errors();
  std::this_thread::sleep_for(100ms);
  const std::vector<testsupport::RigReading> readings = sampler.Stop();
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port_.EdgeLog());
  ASSERT_GT(edges.size(), 4u);
  // Each key-down of DTR and its key-up: the dot, then the two carriers.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> tones;
  for (const testsupport::LineEdge& edge : std::span(edges).subspan(4)) {
    if (edge.line != "DTR") continue;
    if (edge.asserted) tones.emplace_back(edge.at, edge.at);
    else if (!tones.empty()) tones.back().second = edge.at;
  }
  ASSERT_EQ(tones.size(), 3u);

  // The powers the rig was set to, in turn.
  std::vector<double> powers;
  for (const testsupport::RigReading& reading : readings)
    if (powers.empty() || std::abs(reading.power - powers.back()) > 1e-6) powers.push_back(reading.power);
  ASSERT_EQ(powers.size(), 4u) << testing::PrintToString(powers);
  EXPECT_NEAR(powers[0], 0.5, 1e-6);
  const double threeDbDown = 0.5 * std::pow(10.0, -0.3);
  EXPECT_NEAR(powers[1], threeDbDown, 1e-6);
  EXPECT_NEAR(powers[2], 0.05, 1e-6);  // 5 W of 100 W, the dummy rig's least
  EXPECT_NEAR(powers[3], 0.5, 1e-6);
  // Under each carrier, the power of its step, from its first reading to its last.
  for (std::size_t carrier = 1; carrier <= 2; ++carrier) {
    std::size_t under = 0;
    for (const testsupport::RigReading& reading : readings) {
      if (reading.at < tones[carrier].first || reading.at > tones[carrier].second) continue;
      ++under;
      ASSERT_NEAR(reading.power, carrier == 1 ? threeDbDown : 0.05, 1e-6) << "carrier " << carrier;
    }
    EXPECT_GT(under, 0u) << "carrier " << carrier;
  }
}

// A step below the least power the rig can be set to on its band (the dummy rig's 5 W of 100 W) is refused as the
// beacon starts, naming the part, the least and the lowest step that can be sent; nothing is keyed.
TEST_F(SteppingBeacon, AStepBelowTheRigsLeastPowerIsRefusedBeforeAnythingIsKeyed) {
  testsupport::PttSampler sampler(rig_.Address());
  BeaconProcess beacon(folder_.Path(), Arguments("text E\nlevel -10 dB\ncarrier 300 ms\n"
                                                 "level -20 dB\ncarrier 300 ms\n"));
  ASSERT_EQ(beacon.ExitCode(60s), 2) << beacon.Errors();
  const std::vector<std::string> errors = beacon.ErrorLines();
  ASSERT_EQ(errors.size(), 1u) << beacon.Errors();
  for (const char* said : {"part 4, \"level -20 dB\"", "no lower than 5 W of its 100 W", "asks for 0.5 W",
                           "step no lower than -10.0 dB"})
    EXPECT_NE(errors.front().find(said), std::string::npos) << said << " in: " << errors.front();
  EXPECT_EQ(sampler.Stop().size(), 1u) << "keyed";
  // Past the four edges of the port's open, no key-down.
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port_.EdgeLog());
  for (const testsupport::LineEdge& edge : std::span(edges).subspan(std::min<std::size_t>(edges.size(), 4)))
    EXPECT_FALSE(edge.line == "DTR" && edge.asserted) << "key down";
  EXPECT_NEAR(testsupport::RigPttProbe(rig_.Address()).Power().value_or(-1), 0.5, 1e-6);
}

}  // namespace
}  // namespace beacontest
