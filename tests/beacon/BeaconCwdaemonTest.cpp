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
// - the first key-down's instant: cwdaemon keys within a millisecond of the datagram, keyquill-beacon within one or
//   two (bench/LoggerKeyLineBenchmark.cpp measures it against the daemon's);
// - PTT: neither keys it in the table (the daemon keys RTS only with a PTT delay, the beacon runs with PTT off);
//   the PTT delay is compared by a test of its own, and PTT's release is not: Keyquill holds PTT for a hang time
//   after a text, so that back-to-back texts go in one keying.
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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

// One exchange of the table: datagrams a logger sends, the reply it gets, the text the key line sends.
struct Exchange {
  std::string name;
  std::vector<std::string> datagrams;
  std::string reply;     // "" for none
  std::string key_text;  // decoded from the key line, in capitals
  int unit_ms = kStartUnit_ms;  // the row's speed, for decoding
  // Abort (ESC 4) this long after the row's first key-down.
  std::optional<std::chrono::milliseconds> abort_after = std::nullopt;
  // A deliberate difference: what cwdaemon keys or replies where it differs, and why Keyquill does otherwise.
  std::optional<std::string> cwdaemon_key_text = std::nullopt;
  std::string note = {};
  std::optional<std::string> cwdaemon_reply = std::nullopt;
  bool lengths_compared = true;
};

const std::string kEsc = "\x1b";

// In the order sent: a reset leaves Debian 12's daemon keying nothing more, and an end request ends it, so they come
// last.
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
    {.name = "weight (ESC 7)",
     .datagrams = {kEsc + "750", "ee^"},
     .reply = "ee\r\n",
     .key_text = "EE",
     .note = "lengths not compared: Keyquill takes the weight and logs it but does not apply it (README), the "
             "keying's table fixing a dot against its gap; the daemon's dots at 20 wpm were 96 ms long at a weight of 50 "
             "(24 ms at -50), Keyquill's 60 ms",
     .lengths_compared = false},
    {"abort with a reply waiting, the weight back to 0", {kEsc + "70", "paris paris^"}, "break\r\n", "P",
     kStartUnit_ms, 700ms},
    {"a reset, then text",
     {kEsc + "0", "test^"},
     "test\r\n",
     "TEST",
     kStartUnit_ms,
     std::nullopt,
     "",
     "Debian 12's daemon keying a serial port keys nothing more after a reset, though it still replies; loggers "
     "send a reset when they start, so Keyquill goes on keying"},
    {.name = "an end request (ESC 5), then text",
     .datagrams = {kEsc + "5", "test^"},
     .reply = "test\r\n",
     .key_text = "TEST",
     .cwdaemon_key_text = "",
     .note = "the daemon ends; Keyquill refuses it with a line in its log, as it refuses a new device (ESC 8) or "
             "sound system (ESC f): a sender on the network must not end the program or change its devices",
     .cwdaemon_reply = ""},
};

// One of the two keyers: where it listens and the port it keys.
struct Keyer {
  std::string name;
  std::uint16_t port = 0;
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

Outcome Play(const Exchange& exchange, const Keyer& keyer, const testsupport::UdpClient& logger,
             const std::string& reply) {
  const std::size_t before = EdgeCount(keyer);
  for (const std::string& datagram : exchange.datagrams) EXPECT_TRUE(logger.SendTo("127.0.0.1", keyer.port, datagram));
  if (exchange.abort_after) {
    const std::optional<Clock::time_point> keyDown = WaitForKeyDown(keyer, before);
    EXPECT_TRUE(keyDown) << keyer.name << ": " << exchange.name << ": nothing keyed";
    if (keyDown) std::this_thread::sleep_until(*keyDown + *exchange.abort_after);
    EXPECT_TRUE(logger.SendTo("127.0.0.1", keyer.port, kEsc + "4"));
  }
  Outcome outcome;
  if (!reply.empty()) outcome.reply = logger.Receive(kLongEnough).value_or("");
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

// cwdaemon and the beacon, each keying DTR of a fake serial port of its own, listening on ports of their own.
class BeaconCwdaemon : public testing::Test {
 protected:
  // `beaconPtt`: the beacon's PTT options; "PORT" stands for its fake port.
  void Start(std::vector<std::string> beaconPtt = {}) {
    ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
    const std::filesystem::path cwdaemon = FindCwdaemon();
    ASSERT_FALSE(cwdaemon.empty()) << "cwdaemon is not installed: apt-get install cwdaemon "
                                      "(scripts/debian-packages-check.txt lists it)";
    // Each program inherits the environment that names its own port's edge log, so each port is made just before
    // the program that keys it. cwdaemon takes only a name under /dev, which the shim answers with its port.
    daemonPort_.emplace();
    const std::string device = "ttyKeyquill" + std::to_string(getpid());
    daemonPort_->AnswerAs("/dev/" + device);
    daemon_ = {"cwdaemon", testsupport::FreeUdpPort(), daemonPort_->EdgeLog()};
    {
      // The shim built without the sanitizers: the daemon is not built here, and a sanitizer's runtime loaded into
      // it with the shim keeps it from running.
      const char* preloaded = std::getenv("LD_PRELOAD");
      const std::string preload = preloaded ? preloaded : "";
      setenv("LD_PRELOAD", KEYQUILL_PLAIN_MODEM_SHIM, 1);
      daemonProcess_.emplace(std::vector<std::string>{cwdaemon.string(), "--nofork", "--system", "n", "--cwdevice",
                                                      device, "--port", std::to_string(daemon_.port), "--wpm",
                                                      std::to_string(1200 / kStartUnit_ms), "--verbosity", "i"},
                             folder_.Path() / "cwdaemon.out", folder_.Path() / "cwdaemon.err");
      setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    for (const auto deadline = Clock::now() + kLongEnough; !PortHeld(daemon_.port) && Clock::now() < deadline;)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(PortHeld(daemon_.port)) << testsupport::ReadFile(folder_.Path() / "cwdaemon.out");
    ASSERT_EQ(testsupport::ReadFile(folder_.Path() / "cwdaemon.out").find("no valid device"), std::string::npos)
        << "cwdaemon did not open the fake port";

    beaconPort_.emplace();
    beacon_ = {"keyquill-beacon", testsupport::FreeUdpPort(), beaconPort_->EdgeLog()};
    std::ofstream(folder_.Path() / "settings.ini") << "";
    std::vector<std::string> arguments{"--config", (folder_.Path() / "settings.ini").string(), "--key-type", "DTR",
                                       "--key-file", beaconPort_->Port(), "--unit", std::to_string(kStartUnit_ms),
                                       "--keying", "standard", "--listen", std::to_string(beacon_.port)};
    for (std::string& argument : beaconPtt) arguments.push_back(argument == "PORT" ? beaconPort_->Port() : argument);
    beaconProcess_.emplace(folder_.Path(), arguments);
    for (const auto deadline = Clock::now() + kLongEnough;
         beaconProcess_->Output().find("Listening for loggers") == std::string::npos && Clock::now() < deadline;)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(beaconProcess_->Output().find("Listening for loggers"), std::string::npos) << beaconProcess_->Errors();
    WaitForQuiet(daemon_);
    WaitForQuiet(beacon_);
  }

  testsupport::TemporaryFolder folder_;
  std::optional<testsupport::FakeSerialPort> daemonPort_;
  Keyer daemon_;
  std::optional<testsupport::ChildProcess> daemonProcess_;
  std::optional<testsupport::FakeSerialPort> beaconPort_;
  Keyer beacon_;
  std::optional<BeaconProcess> beaconProcess_;
  const testsupport::UdpClient logger_;
};

TEST_F(BeaconCwdaemon, TheTableKeysAndAnswersAsTheDaemonDoes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Keyer& daemon = daemon_;
  const Keyer& beacon = beacon_;
  const testsupport::UdpClient& logger = logger_;
  for (const Exchange& exchange : kTable) {
    SCOPED_TRACE(exchange.name + (exchange.note.empty() ? "" : " (" + exchange.note + ")"));
    const Outcome fromDaemon = Play(exchange, daemon, logger, exchange.cwdaemon_reply.value_or(exchange.reply));
    const Outcome fromBeacon = Play(exchange, beacon, logger, exchange.reply);
    EXPECT_EQ(fromDaemon.reply, exchange.cwdaemon_reply.value_or(exchange.reply));
    EXPECT_EQ(fromBeacon.reply, exchange.reply);
    const std::string daemonText = testsupport::DecodeMorse(fromDaemon.runs, exchange.unit_ms * 1000);
    const std::string beaconText = testsupport::DecodeMorse(fromBeacon.runs, exchange.unit_ms * 1000);
    EXPECT_EQ(daemonText, exchange.cwdaemon_key_text.value_or(exchange.key_text));
    EXPECT_EQ(beaconText, exchange.key_text);
    if (daemonText != beaconText || !exchange.lengths_compared) continue;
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

// ESC d: PTT keyed that long before the first key-down, on the other line of the port, as the daemon keys it
// (Keyquill with a PTT lead of its own of 0, so that the request's delay is the one used).
TEST_F(BeaconCwdaemon, APttDelayIsTheTimeFromPttToTheFirstKeyDown) {
  ASSERT_NO_FATAL_FAILURE(Start({"--ptt-type", "RTS", "--ptt-file", "PORT", "--ptt-lead", "0", "--ptt-tail", "0"}));
  for (const int delay_ms : {20, 50}) {
    std::vector<std::chrono::microseconds> leads;
    for (const Keyer& keyer : {daemon_, beacon_}) {
      const std::size_t before = EdgeCount(keyer);
      ASSERT_TRUE(logger_.SendTo("127.0.0.1", keyer.port, kEsc + "d" + std::to_string(delay_ms)));
      ASSERT_TRUE(logger_.SendTo("127.0.0.1", keyer.port, "e^"));
      EXPECT_EQ(logger_.Receive(kLongEnough), "e\r\n") << keyer.name;
      WaitForQuiet(keyer);
      const std::vector<testsupport::LineEdge> all = testsupport::ReadLineEdges(keyer.edge_log);
      const auto edges = std::span(all).subspan(before);
      const auto pttOn = std::ranges::find_if(edges, [](const auto& edge) { return edge.line == "RTS" && edge.asserted; });
      const auto keyDown = std::ranges::find_if(edges, [](const auto& edge) { return edge.line == "DTR" && edge.asserted; });
      ASSERT_TRUE(pttOn != edges.end() && keyDown != edges.end()) << keyer.name << ": PTT or the key not keyed";
      leads.push_back(std::chrono::duration_cast<std::chrono::microseconds>(keyDown->at - pttOn->at));
      EXPECT_FALSE(testsupport::Asserted(all, "RTS")) << keyer.name << ": PTT left keyed";
    }
    // Under the sanitizers the instrumented beacon hands its marks to the rig program some 3 ms later (a 20 ms delay
    // keyed 23.9 ms before the first key-down under ThreadSanitizer): the lead is timed on the build users run.
    if (kInstrumented) continue;
    EXPECT_LE(std::chrono::abs(leads[1] - leads[0]), kElementTolerance)
        << delay_ms << " ms asked: cwdaemon's PTT " << leads[0].count() << " us before its first key-down, "
        << "keyquill-beacon's " << leads[1].count() << " us";
  }
}

}  // namespace
}  // namespace beacontest
