// A logger's datagram to the first key-down on a serial port's key line (a pseudo-terminal whose modem lines the test
// shim fakes and logs, each edge with its CLOCK_MONOTONIC time), through keyquill-beacon --listen with PTT off and
// with PTT on the port's other line, against Debian's cwdaemon keying a port of its own from the same datagrams in
// the same run. Each trial is a fresh keying ("e^", its reply awaited, then PTT's hang time and tail let pass).
// Prints the median and the worst of each beside the goal (10 ms plus the PTT lead) and the ratio of the medians to
// cwdaemon's; it reports and never fails on timing.
//
//   logger-key-line-benchmark KEYQUILL_BEACON [TRIALS]   (default 20)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UdpClient.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kUnit_ms = 60;  // 20 wpm, both programs'
constexpr int kLead_ms = 50;  // the most PTT delay cwdaemon takes
constexpr auto kBetweenTrials = 1200ms;  // past PTT's hang time (0.5 s) and tail

double Ms(Steady::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Delays {
  std::vector<double> to_key_down_ms;
  std::vector<double> ptt_to_key_down_ms;
  std::size_t unanswered = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Whether a program holds UDP `port` (bound on every address or on loopback).
bool PortHeld(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool held = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  close(fd);
  return held;
}

bool WaitForPort(std::uint16_t port) {
  for (const auto deadline = Steady::now() + 20s; Steady::now() < deadline; std::this_thread::sleep_for(20ms))
    if (PortHeld(port)) return true;
  return false;
}

// Sends "e^" `trials` times to the keyer on `port`, which keys the line `key` (and PTT on `ptt`, if named) of the
// port whose edges go to `log`.
Delays Measure(std::uint16_t port, const std::filesystem::path& log, const std::string& key, const std::string& ptt,
               int trials) {
  const testsupport::UdpClient logger;
  Delays delays;
  std::this_thread::sleep_for(kBetweenTrials);  // the open's own edges
  for (int trial = 0; trial < trials; ++trial) {
    const std::size_t before = testsupport::ReadLineEdges(log).size();
    const Steady::time_point sent = Steady::now();
    logger.SendTo("127.0.0.1", port, "e^");
    if (!logger.Receive(5s)) ++delays.unanswered;
    std::this_thread::sleep_for(kBetweenTrials);
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(log);
    std::optional<Steady::time_point> pttOn;
    for (std::size_t i = before; i < edges.size(); ++i) {
      if (!ptt.empty() && edges[i].line == ptt && edges[i].asserted && !pttOn) pttOn = edges[i].at;
      if (edges[i].line == key && edges[i].asserted) {
        delays.to_key_down_ms.push_back(Ms(edges[i].at - sent));
        if (pttOn) delays.ptt_to_key_down_ms.push_back(Ms(edges[i].at - *pttOn));
        break;
      }
    }
  }
  return delays;
}

void Say(const char* what, const Delays& delays, double goal_ms, const Delays* baseline) {
  std::printf("%s: datagram to first key-down median %.3f ms, worst %.3f ms over %zu trials (goal: %.0f ms)",
              what, Median(delays.to_key_down_ms), Worst(delays.to_key_down_ms), delays.to_key_down_ms.size(),
              goal_ms);
  if (!delays.ptt_to_key_down_ms.empty())
    std::printf("; PTT on to key-down median %.3f ms, worst %.3f ms", Median(delays.ptt_to_key_down_ms),
                Worst(delays.ptt_to_key_down_ms));
  if (baseline && !baseline->to_key_down_ms.empty())
    std::printf("; ratio of the medians to cwdaemon's %.1f",
                Median(delays.to_key_down_ms) / std::max(Median(baseline->to_key_down_ms), 0.001));
  if (delays.unanswered) std::printf("; %zu replies missing", delays.unanswered);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: logger-key-line-benchmark KEYQUILL_BEACON [TRIALS]\n");
    return 2;
  }
  if (!testsupport::ModemLinesShimLoaded()) {
    setenv("LD_PRELOAD", KEYQUILL_MODEM_SHIM, 1);
    execv("/proc/self/exe", argv);
    std::perror("logger-key-line-benchmark: cannot run itself with the modem-lines shim");
    return 1;
  }
  const int trials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  testsupport::TemporaryFolder folder;
  std::ofstream(folder.Path() / "settings.ini") << "";

  // cwdaemon keys DTR and, with a PTT delay, PTT on RTS; it takes only a name under /dev, answered by the shim.
  std::optional<Delays> daemon, daemonWithPtt;
  if (access("/usr/sbin/cwdaemon", X_OK) == 0) {
    for (const bool withPtt : {false, true}) {
      const testsupport::FakeSerialPort port;
      const std::string device = "ttyKeyquill" + std::to_string(getpid());
      port.AnswerAs("/dev/" + device);
      const std::uint16_t udp = testsupport::FreeUdpPort();
      std::vector<std::string> arguments{"/usr/sbin/cwdaemon", "--nofork", "--system", "n", "--cwdevice", device,
                                         "--port", std::to_string(udp), "--wpm", std::to_string(1200 / kUnit_ms),
                                         "--verbosity", "n"};
      if (withPtt) arguments.insert(arguments.end(), {"--pttdelay", std::to_string(kLead_ms)});
      testsupport::ChildProcess process(arguments, folder.Path() / "cwdaemon.out", folder.Path() / "cwdaemon.err");
      if (!WaitForPort(udp)) {
        std::fprintf(stderr, "cwdaemon did not listen: %s\n",
                     testsupport::ReadFile(folder.Path() / "cwdaemon.out").c_str());
        return 1;
      }
      (withPtt ? daemonWithPtt : daemon) = Measure(udp, port.EdgeLog(), "DTR", withPtt ? "RTS" : "", trials);
    }
  } else {
    std::printf("cwdaemon is not installed: no baseline (apt-get install cwdaemon)\n");
  }

  std::optional<Delays> beacon, beaconWithPtt;
  for (const bool withPtt : {false, true}) {
    const testsupport::FakeSerialPort port;
    const std::uint16_t udp = testsupport::FreeUdpPort();
    std::vector<std::string> arguments{argv[1], "--config", (folder.Path() / "settings.ini").string(), "--key-type",
                                       "DTR", "--key-file", port.Port(), "--unit", std::to_string(kUnit_ms),
                                       "--keying", "standard", "--listen", std::to_string(udp)};
    if (withPtt)
      arguments.insert(arguments.end(), {"--ptt-type", "RTS", "--ptt-file", port.Port(), "--ptt-lead",
                                         std::to_string(kLead_ms), "--ptt-tail", "0"});
    testsupport::ChildProcess process(arguments, folder.Path() / "beacon.out", folder.Path() / "beacon.err");
    if (!WaitForPort(udp)) {
      std::fprintf(stderr, "keyquill-beacon did not listen: %s\n",
                   testsupport::ReadFile(folder.Path() / "beacon.err").c_str());
      return 1;
    }
    (withPtt ? beaconWithPtt : beacon) = Measure(udp, port.EdgeLog(), "DTR", withPtt ? "RTS" : "", trials);
  }

  if (daemon) Say("cwdaemon, PTT off", *daemon, 10, nullptr);
  Say("keyquill-beacon, PTT off", *beacon, 10, daemon ? &*daemon : nullptr);
  if (daemonWithPtt) Say("cwdaemon, PTT delay 50 ms on RTS", *daemonWithPtt, 10 + kLead_ms, nullptr);
  Say("keyquill-beacon, PTT lead 50 ms on RTS", *beaconWithPtt, 10 + kLead_ms,
      daemonWithPtt ? &*daemonWithPtt : nullptr);
  return beacon->to_key_down_ms.empty() || beaconWithPtt->to_key_down_ms.empty() ? 1 : 0;
}
