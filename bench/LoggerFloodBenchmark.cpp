// A flood from localhost at keyquill-beacon --listen: 10,000 datagrams a second ("k1", no reply asked) for FLOOD
// seconds, the beacon keying a serial port's DTR line (a pseudo-terminal whose modem lines the test shim fakes and
// logs). Reports the beacon's resident memory (VmRSS, sampled every 100 ms) during the flood against its own idle
// memory measured just before in the same run, the datagrams it queued, refused and never read, the abort's time
// to key-up after the flood, and the time to the reply of a '^' text after it. Fails (status 1) only on what is
// not timing: a text it was not sent keyed, no reply after the flood, a key left down or an unclean end on SIGTERM.
//
//   logger-flood-benchmark KEYQUILL_BEACON [FLOOD_SECONDS]   (default 60)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UdpClient.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kUnit_ms = 55;
constexpr int kDatagramsPerSecond = 10'000;
constexpr auto kBatchEvery = 10ms;  // 100 datagrams a batch
constexpr auto kIdle = 2s;
constexpr auto kSampleEvery = 100ms;
const std::string kFloodText = "k1";
const std::string kFloodDecoded = "K1";

double Ms(Steady::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The resident memory of process `pid` in kB, 0 once it has gone.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

std::size_t CountLines(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool Fail(const char* what) {
  std::printf("FAILED: %s\n", what);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: logger-flood-benchmark KEYQUILL_BEACON [FLOOD_SECONDS]\n");
    return 2;
  }
  if (!testsupport::ModemLinesShimLoaded()) {
    setenv("LD_PRELOAD", KEYQUILL_MODEM_SHIM, 1);
    execv("/proc/self/exe", argv);
    std::perror("logger-flood-benchmark: cannot run itself with the modem-lines shim");
    return 1;
  }
  const auto flood = std::chrono::seconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
  testsupport::TemporaryFolder folder;
  std::ofstream(folder.Path() / "settings.ini") << "";
  const testsupport::FakeSerialPort port;
  const std::uint16_t udp = testsupport::FreeUdpPort();
  const std::filesystem::path output = folder.Path() / "beacon.out";
  testsupport::ChildProcess beacon({argv[1], "--config", (folder.Path() / "settings.ini").string(), "--key-type",
                                    "DTR", "--key-file", port.Port(), "--unit", std::to_string(kUnit_ms), "--keying",
                                    "standard", "--log", (folder.Path() / "log.csv").string(), "--listen",
                                    std::to_string(udp)},
                                   output, folder.Path() / "beacon.err");
  for (const auto deadline = Steady::now() + 20s;
       testsupport::ReadFile(output).find("Listening for loggers") == std::string::npos; std::this_thread::sleep_for(20ms))
    if (Steady::now() > deadline) {
      std::fprintf(stderr, "the beacon did not listen: %s\n", testsupport::ReadFile(folder.Path() / "beacon.err").c_str());
      return 1;
    }

  long idleKb = 0;
  for (const auto until = Steady::now() + kIdle; Steady::now() < until; std::this_thread::sleep_for(kSampleEvery))
    idleKb = std::max(idleKb, ResidentKb(beacon.Id()));

  // The flood from a thread of its own, the memory sampled here meanwhile.
  const testsupport::UdpClient flooder;
  std::atomic<long> sent = 0;
  std::thread sender([&] {
    const auto end = Steady::now() + flood;
    constexpr long batch = kDatagramsPerSecond * std::chrono::duration_cast<std::chrono::milliseconds>(kBatchEvery).count() / 1000;
    for (auto next = Steady::now(); next < end; next += kBatchEvery) {
      for (long i = 0; i < batch; ++i)
        if (flooder.SendTo("127.0.0.1", udp, kFloodText)) ++sent;
      std::this_thread::sleep_until(next + kBatchEvery);
    }
  });
  std::vector<long> floodedKb;
  for (const auto until = Steady::now() + flood; Steady::now() < until; std::this_thread::sleep_for(kSampleEvery))
    floodedKb.push_back(ResidentKb(beacon.Id()));
  sender.join();
  const long lastKb = ResidentKb(beacon.Id());
  const long mostKb = floodedKb.empty() ? 0 : *std::max_element(floodedKb.begin(), floodedKb.end());

  bool good = true;
  const testsupport::UdpClient logger;
  // The abort: the queue empties and the key goes up.
  const std::size_t edgesBeforeAbort = testsupport::ReadLineEdges(port.EdgeLog()).size();
  const Steady::time_point abortSent = Steady::now();
  logger.SendTo("127.0.0.1", udp, "\x1b" "4");
  std::this_thread::sleep_for(500ms);
  const std::vector<testsupport::LineEdge> afterAbort = testsupport::ReadLineEdges(port.EdgeLog());
  std::optional<double> abortToKeyUp_ms;
  for (std::size_t i = edgesBeforeAbort; i < afterAbort.size(); ++i)
    if (afterAbort[i].line == "DTR" && !afterAbort[i].asserted) {
      abortToKeyUp_ms = Ms(afterAbort[i].at - abortSent);
      break;
    }
  if (testsupport::Asserted(afterAbort, "DTR")) good = Fail("the key is down after the abort");
  // Still answering: a text with '^' keyed and replied.
  const Steady::time_point asked = Steady::now();
  logger.SendTo("127.0.0.1", udp, "e^");
  const std::optional<std::string> reply = logger.Receive(10s);
  const double toReply_ms = Ms(Steady::now() - asked);
  if (reply != "e\r\n") good = Fail("no reply to \"e^\" after the flood");

  beacon.Signal(SIGTERM);
  const std::optional<int> status = beacon.WaitForExit(10s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) good = Fail("the beacon did not end cleanly on SIGTERM");
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  if (testsupport::Asserted(edges, "DTR")) good = Fail("the key was left down");

  // Keyed: "k1" again and again (the last perhaps cut off by the abort), then "e"; the open's four edges first.
  std::string keyed;
  if (edges.size() > 4)
    for (const char c : testsupport::DecodeMorse(testsupport::KeyingRunsOf(std::span(edges).subspan(4), "DTR"),
                                                 kUnit_ms * 1000))
      if (c != ' ') keyed += c;
  const bool endsWithE = keyed.ends_with('E');
  const std::string flooded = keyed.substr(0, endsWithE ? keyed.size() - 1 : keyed.size());
  // All but the last letter, which the abort may have cut.
  for (std::size_t i = 0; i + 1 < flooded.size(); ++i)
    if (flooded[i] != kFloodDecoded[i % kFloodDecoded.size()]) {
      good = Fail("the key line sent what it was not asked to");
      std::printf("keyed: %s; the key line's runs (ms, + for down):", keyed.c_str());
      for (const testsupport::KeyingRun& run : testsupport::KeyingRunsOf(std::span(edges).subspan(4), "DTR"))
        std::printf(" %c%.1f", run.tone ? '+' : '-', static_cast<double>(run.frame_count) / 1000);
      std::printf("\n");
      break;
    }
  if (!endsWithE) good = Fail("the text after the flood was not keyed");

  const std::string said = testsupport::ReadFile(output);
  const std::size_t queued = CountLines(said, "\"" + kFloodText + "\" queued");
  const std::size_t refused = CountLines(said, "\"" + kFloodText + "\" refused");
  std::printf("%ld datagrams in %lld s (%.0f a second): %zu queued, %zu refused, %ld never read (the socket's "
              "buffer full); %zu letters keyed\n",
              sent.load(), static_cast<long long>(flood.count()), static_cast<double>(sent.load()) / flood.count(),
              queued, refused, sent.load() - static_cast<long>(queued + refused), flooded.size());
  std::printf("resident memory: idle %ld kB, flooded at most %ld kB, at the flood's end %ld kB; ratio of the most to "
              "idle %.2f\n",
              idleKb, mostKb, lastKb, static_cast<double>(mostKb) / std::max(idleKb, 1L));
  if (abortToKeyUp_ms)
    std::printf("abort after the flood: key up %.3f ms after it was sent (goal: 10 ms)\n", *abortToKeyUp_ms);
  else
    std::printf("abort after the flood: the key was up already\n");
  std::printf("\"e^\" after the abort: replied in %.1f ms\n", toReply_ms);
  return good ? 0 : 1;
}
