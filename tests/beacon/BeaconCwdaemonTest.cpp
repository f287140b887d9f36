// keyquill-beacon --listen beside Debian's cwdaemon, the keyer daemon loggers were written for: the same table of
// exchanges sent by one logger's UDP client to both, each keying the DTR line of a fake serial port of its own (a
// pseudo-terminal whose modem lines the preloaded shim fakes and logs with their times). The replies must be equal
// byte for byte, the key text decoded from each port's edges equal, and each tone and silence of the one within
// 2 ms of the other's.
//
// Both run at 20 wpm (cwdaemon -s 20, keyquill-beacon --unit 60) with the ITU spacing (--keying standard: the
// classic keying spaces letters 4 units and words 9, the daemon's libcw 3 and 7). The comparison is of lengths, not
// of instants: libcw keys each element about 0.2 ms longer than nominal (a dot of 60.2 ms), so the daemon's text
// drifts from Keyquill's by some 0.2 ms an element.
//
// Element by element the two differ by at most 0.5 ms on an idle machine, but the daemon's libcw times its elements
// from a thread of ordinary priority, and on this machine under a load of 4 to 5 (parallel builds) single elements
// of the daemon's came out 2 to 3.2 ms long (a 50 ms dot of 52.2 ms, a 150 ms gap of 153.4 ms), where the beacon's
// rig program, keying at real-time priority, stayed within 1.2 ms. So the lengths compared are the daemon's usual
// ones: in each row, every run of Keyquill's within 2 ms of the median of the daemon's runs of the same kind (the
// same tone or silence of the same nominal length: a dot, a dash, an element, letter or word gap), and that
// median within 2 ms of Keyquill's own.
//
// Differences that hold for every row and are not compared:
// - the first key-down: cwdaemon keys within a millisecond of the datagram, keyquill-beacon about 100 ms after it
//   (the key line's marks reach the rig program that far ahead of their first instant; bench/LoggerKeyLineBenchmark
//   measures it);
// - the daemon starts with its own PTT line (RTS) down and never keys it here (no PTT delay asked for); the beacon
//   runs with PTT off, so neither keys RTS.
// The rows' own differences are said in their notes.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UdpClient.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStartUnit_ms = 60;  // 20 wpm, both programs' start-up speed
constexpr auto kElementTolerance = 2ms;
// Longer than any gap inside a row's keying (a word gap at 16 wpm is 525 ms) and than the beacon's start.
constexpr auto kQuiet = 700ms;
constexpr auto kLongEnough = 20s;

// One exchange of the table: datagrams a logger sends, the reply it gets, the text the key line sends.
struct Exchange {
  std::string name;
  std::vector<std::string> datagrams;
  std::string reply;     // "" for none
  std::string key_text;  // decoded from the key line, in capitals
  int unit_ms = kStartUnit_ms;  // the row's speed, for decoding
  // Abort (ESC 4) this long after the row's first key-down.
  std::optional<std::chrono::milliseconds> abort_after = std::nullopt;
  // A deliberate difference: what cwdaemon keys where it differs, and why Keyquill does otherwise.
  std::optional<std::string> cwdaemon_key_text = std::nullopt;
  std::string note = {};
};

const std::string kEsc = "\x1b";

// In the order sent: a reset leaves Debian 12's daemon keying nothing more, so it comes last.
const std::vector<Exchange> kTable = {
    {"plain text with a reply", {"paris^"}, "paris\r\n", "PARIS"},
    // A letter gap between them, as between the letters of one text: no run of the one into the other.
    {"two texts back to back", {"te", "st^"}, "st\r\n", "TEST"},
    {"speed by ESC 2", {kEsc + "230", "test^"}, "test\r\n", "TEST", 40},
    {"a speed out of range is ignored", {kEsc + "220", kEsc + "270", "e^"}, "e\r\n", "E"},
    // The reply carries the text as it came, the speed changes with it.
    {"speed up in the text, for every text after it", {kEsc + "220", "++test^"}, "++test\r\n", "TEST", 50},
    {"speed down in the middle of a text", {kEsc + "220", "e--e^"}, "e--e\r\n", "EE"},
    {"the armed reply of ESC h", {kEsc + "220", kEsc + "habc", "test"}, "habc\r\n", "TEST"},
    {"a trailing CR LF", {kEsc + "hx", "test\r\n"}, "hx\r\n", "TEST"},
    {"a trailing NUL", {kEsc + "hy", std::string("test\0", 5)}, "hy\r\n", "TEST"},
    {"what follows a NUL is not read, a '^' there included", {std::string("test\n\0^", 7)}, "", "TEST"},
    {"abort with a reply waiting", {"paris paris^"}, "break\r\n", "P", kStartUnit_ms, 700ms},
    {"a reset, then text",
     {kEsc + "0", "test^"},
     "test\r\n",
     "TEST",
     kStartUnit_ms,
     std::nullopt,
     "",
     "Debian 12's daemon keying a serial port keys nothing after a reset (it reopens its devices and loses the "
     "port's keying), though it still replies; loggers send a reset when they start, so Keyquill goes on keying"},
};

// One of the two keyers: where it listens and the port it keys.
struct Keyer {
  std::string name;
  std::uint16_t port;
  std::filesystem::path edge_log;
};

// The edges logged so far.
std::size_t EdgeCount(const Keyer& keyer) { return testsupport::ReadLineEdges(keyer.edge_log).size(); }

// Waits until the key is up and the port has had no edge for kQuiet.
void WaitForQuiet(const Keyer& keyer) {
  std::size_t count = EdgeCount(keyer);
  auto changed = Clock::now();
  for (const auto deadline = Clock::now() + kLongEnough; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    const std::size_t now = EdgeCount(keyer);
    if (now != count) {
      count = now;
      changed = Clock::now();
    }
    if (Clock::now() - changed >= kQuiet) return;
  }
}

// When the first key-down after `skip` edges came; none within kLongEnough.
std::optional<Clock::time_point> WaitForKeyDown(const Keyer& keyer, std::size_t skip) {
  for (const auto deadline = Clock::now() + kLongEnough; Clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(keyer.edge_log);
    for (std::size_t i = skip; i < edges.size(); ++i)
      if (edges[i].line == "DTR" && edges[i].asserted) return edges[i].at;
  }
  return std::nullopt;
}

struct Outcome {
  std::string reply;
  std::vector<testsupport::KeyingRun> runs;  // of DTR, in microseconds
};

Outcome Play(const Exchange& exchange, const Keyer& keyer, const testsupport::UdpClient& logger) {
  const std::size_t before = EdgeCount(keyer);
  for (const std::string& datagram : exchange.datagrams) EXPECT_TRUE(logger.SendTo("127.0.0.1", keyer.port, datagram));
  if (exchange.abort_after) {
    const std::optional<Clock::time_point> keyDown = WaitForKeyDown(keyer, before);
    EXPECT_TRUE(keyDown) << keyer.name << ": " << exchange.name << ": nothing keyed";
    if (keyDown) std::this_thread::sleep_until(*keyDown + *exchange.abort_after);
    EXPECT_TRUE(logger.SendTo("127.0.0.1", keyer.port, kEsc + "4"));
  }
  Outcome outcome;
  if (!exchange.reply.empty()) outcome.reply = logger.Receive(kLongEnough).value_or("");
  WaitForQuiet(keyer);
  if (const std::optional<std::string> more = logger.Receive(0ms)) outcome.reply += *more;
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(keyer.edge_log);
  outcome.runs = testsupport::KeyingRunsOf(std::span(edges).subspan(before), "DTR");
  return outcome;
}

// The runs of a keying (its last, the final key-up, left out) by kind: tone or silence, and its length to the
// nearest millisecond, which Keyquill's keying gives exactly.
std::map<std::pair<bool, long>, std::vector<std::size_t>> RunsByKind(std::span<const testsupport::KeyingRun> runs) {
  std::map<std::pair<bool, long>, std::vector<std::size_t>> kinds;
  for (std::size_t i = 0; i + 1 < runs.size(); ++i)
    kinds[{runs[i].tone, std::lround(static_cast<double>(runs[i].frame_count) / 1000)}].push_back(i);
  return kinds;
}

std::chrono::microseconds MedianLength(std::span<const testsupport::KeyingRun> runs,
                                       const std::vector<std::size_t>& indices) {
  std::vector<std::size_t> lengths;
  for (const std::size_t i : indices) lengths.push_back(runs[i].frame_count);
  std::ranges::sort(lengths);
  return std::chrono::microseconds(lengths[lengths.size() / 2]);
}

// Whether another program holds UDP `port` on every address, as cwdaemon binds it.
bool PortHeld(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool held = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  close(fd);
  return held;
}

std::filesystem::path FindCwdaemon() {
  for (const char* path : {"/usr/sbin/cwdaemon", "/usr/bin/cwdaemon"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

TEST(BeaconCwdaemon, TheTableKeysAndAnswersAsTheDaemonDoes) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  const std::filesystem::path cwdaemon = FindCwdaemon();
  ASSERT_FALSE(cwdaemon.empty()) << "cwdaemon is not installed: apt-get install cwdaemon "
                                    "(scripts/debian-packages-check.txt lists it)";
  testsupport::TemporaryFolder folder;

  // Each program inherits the environment that names its own port's edge log, so each port is made just before
  // the program that keys it. cwdaemon takes only a name under /dev, which the shim answers with its port.
  const testsupport::FakeSerialPort daemonPort;
  const std::string device = "ttyKeyquill" + std::to_string(getpid());
  daemonPort.AnswerAs("/dev/" + device);
  const Keyer daemon{"cwdaemon", testsupport::FreeUdpPort(), daemonPort.EdgeLog()};
  testsupport::ChildProcess daemonProcess(
      {cwdaemon.string(), "--nofork", "--system", "n", "--cwdevice", device, "--port", std::to_string(daemon.port),
       "--wpm", std::to_string(1200 / kStartUnit_ms), "--verbosity", "i"},
      folder.Path() / "cwdaemon.out", folder.Path() / "cwdaemon.err");
  for (const auto deadline = Clock::now() + kLongEnough; !PortHeld(daemon.port) && Clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(PortHeld(daemon.port)) << testsupport::ReadFile(folder.Path() / "cwdaemon.out");
  ASSERT_EQ(testsupport::ReadFile(folder.Path() / "cwdaemon.out").find("no valid device"), std::string::npos)
      << "cwdaemon did not open the fake port";

  const testsupport::FakeSerialPort beaconPort;
  const Keyer beacon{"keyquill-beacon", testsupport::FreeUdpPort(), beaconPort.EdgeLog()};
  std::ofstream(folder.Path() / "settings.ini") << "";
  BeaconProcess beaconProcess(folder.Path(), {"--config", (folder.Path() / "settings.ini").string(), "--key-type",
                                              "DTR", "--key-file", beaconPort.Port(), "--unit",
                                              std::to_string(kStartUnit_ms), "--keying", "standard", "--listen",
                                              std::to_string(beacon.port)});
  for (const auto deadline = Clock::now() + kLongEnough;
       beaconProcess.Output().find("Listening for loggers") == std::string::npos && Clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(beaconProcess.Output().find("Listening for loggers"), std::string::npos) << beaconProcess.Errors();
  WaitForQuiet(daemon);
  WaitForQuiet(beacon);

  const testsupport::UdpClient logger;
  for (const Exchange& exchange : kTable) {
    SCOPED_TRACE(exchange.name + (exchange.note.empty() ? "" : " (" + exchange.note + ")"));
    const Outcome fromDaemon = Play(exchange, daemon, logger);
    const Outcome fromBeacon = Play(exchange, beacon, logger);
    EXPECT_EQ(fromDaemon.reply, exchange.reply);
    EXPECT_EQ(fromBeacon.reply, fromDaemon.reply);
    const std::string daemonText = testsupport::DecodeMorse(fromDaemon.runs, exchange.unit_ms * 1000);
    const std::string beaconText = testsupport::DecodeMorse(fromBeacon.runs, exchange.unit_ms * 1000);
    EXPECT_EQ(daemonText, exchange.cwdaemon_key_text.value_or(exchange.key_text));
    EXPECT_EQ(beaconText, exchange.key_text);
    if (daemonText != beaconText) continue;
    // The last run is the key-up that ends the keying, of no length.
    ASSERT_EQ(fromBeacon.runs.size(), fromDaemon.runs.size());
    for (const auto& [kind, indices] : RunsByKind(fromBeacon.runs)) {
      const auto daemonMedian = MedianLength(fromDaemon.runs, indices);
      EXPECT_LE(std::chrono::abs(MedianLength(fromBeacon.runs, indices) - daemonMedian), kElementTolerance)
          << (kind.first ? "tones" : "silences") << " of " << kind.second << " ms";
      for (const std::size_t i : indices) {
        const auto beaconLength = std::chrono::microseconds(fromBeacon.runs[i].frame_count);
        EXPECT_LE(std::chrono::abs(beaconLength - daemonMedian), kElementTolerance)
            << (kind.first ? "tone " : "silence ") << i << ": keyquill-beacon " << beaconLength.count()
            << " us, cwdaemon's median of its kind " << daemonMedian.count() << " us";
      }
    }
  }
  for (const Keyer& keyer : {daemon, beacon}) {
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(keyer.edge_log);
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR")) << keyer.name;
    // The open's raise and the put-down after it, no more.
    EXPECT_EQ(std::ranges::count_if(edges, [](const testsupport::LineEdge& edge) { return edge.line == "RTS"; }), 2)
        << keyer.name;
  }
}

}  // namespace
}  // namespace beacontest
