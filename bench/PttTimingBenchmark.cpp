// keyquill-beacon on the clock keying a serial port's line with PTT on the other line of the same port (a
// pseudo-terminal whose modem lines the test shim fakes and logs, each edge with its CLOCK_MONOTONIC time): for every
// transmission, the lead (PTT on to the first key-down) and the tail (the last key-up to PTT off) against what was
// asked, and the first key-down against its boundary of the UTC clock. Prints the largest errors beside their goals
// (5 ms for the lead and the tail, 2 ms for the first key-down); then the HF chain preset's five bands through
// Hamlib's dummy rig (MeasureHfChain). It reports and never fails on timing.
//
//   ptt-timing-benchmark KEYQUILL_BEACON [TRANSMISSIONS]      (default: 4, one every 5 s)

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/ProgrammePresets.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DummyRig.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kLead_ms = 300;
constexpr int kTail_ms = 400;

double Ms(Steady::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The steady clock's reading at a moment of the system clock: both read together now, the one offset by the other.
Steady::time_point SteadyAt(std::chrono::system_clock::time_point at) {
  const auto steadyNow = Steady::now();
  const auto systemNow = std::chrono::system_clock::now();
  return steadyNow + std::chrono::duration_cast<Steady::duration>(at - systemNow);
}

// The planned first tones of the beacon's lines ("... planned 2027-01-01 07:05:14.766 UTC, +0 ms").
std::vector<std::chrono::system_clock::time_point> PlannedFirstTones(const std::filesystem::path& output) {
  std::vector<std::chrono::system_clock::time_point> planned;
  std::ifstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("planned ");
    if (at == std::string::npos) continue;
    std::tm utc{};
    int milliseconds = 0;
    if (std::sscanf(line.c_str() + at, "planned %d-%d-%d %d:%d:%d.%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milliseconds) != 7)
      continue;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    planned.push_back(std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(milliseconds));
  }
  return planned;
}

struct Worst {
  double lead_ms = 0, tail_ms = 0, first_ms = 0;
};

// The HF chain's longest call, keyed by DTR with PTT and the band hops through Hamlib's dummy rig behind rigctld,
// for its five bands: each band's first key-down against its slot's boundary, and how long before the boundary the
// rig was on the band. The call leaves the chain's shortest time between two bands, 1.1 s. Returns 1 where the
// beacon did not send every band, which no timing figure can then stand for.
int MeasureHfChain(const char* beacon_path) {
  testsupport::TemporaryFolder folder;
  testsupport::FakeSerialPort port;
  testsupport::DummyRig rig(folder.Path());
  const std::filesystem::path output = folder.Path() / "output";
  // A chain slot whose first band begins 6 to 15 s from now.
  const auto intoCycle_s =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() % 180;
  const auto chainSlot = (intoCycle_s + 6 + 9) / 10 % 18 + 1;
  testsupport::RigSampler sampler(rig.Address());
  testsupport::ChildProcess beacon({beacon_path, "--ptt-type", "RIG", "--model", "2", "--rig-file", rig.Address(),
                                    "--ptt-lead", "50", "--ptt-tail", "50", "--key-type", "DTR", "--key-file",
                                    port.Port(), "--preset", "hf-chain", "JA2IGY", "--slot",
                                    std::to_string(chainSlot), "--count", "5"},
                                   output, folder.Path() / "errors");
  const std::optional<int> status = beacon.WaitForExit(120s);
  const std::vector<testsupport::RigReading> readings = sampler.Stop();
  const auto planned = PlannedFirstTones(output);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || planned.size() != 5 ||
      planned.back() - planned.front() != 40s) {
    std::fprintf(stderr, "HF chain: the beacon did not send the five bands in five slots in a row\n");
    return 1;
  }
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  double worstFirst_ms = 0;
  double leastHopAhead_ms = 1e9;
  for (std::size_t band = 0; band < planned.size(); ++band) {
    const Steady::time_point boundary = SteadyAt(planned[band]);
    const auto down = std::ranges::find_if(edges, [&](const testsupport::LineEdge& edge) {
      return edge.line == "DTR" && edge.asserted && edge.at > boundary - 1s;
    });
    const auto onBand = std::ranges::find_if(readings, [&](const testsupport::RigReading& reading) {
      return reading.at > boundary - 10s && reading.frequency_hz == synthesis::kHfChainBands_hz[band];
    });
    if (down == edges.end() || onBand == readings.end()) return 1;
    worstFirst_ms = std::max(worstFirst_ms, std::abs(Ms(down->at - boundary)));
    leastHopAhead_ms = std::min(leastHopAhead_ms, Ms(boundary - onBand->at));
  }
  std::printf("HF chain, %s keyed by DTR, 5 bands in 5 slots: first key-down at most %.3f ms off its boundary "
              "(goal: 20 ms); each band hop made at least %.1f ms before its slot began (goal: before it)\n",
              "JA2IGY", worstFirst_ms, leastHopAhead_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ptt-timing-benchmark KEYQUILL_BEACON [TRANSMISSIONS]\n");
    return 2;
  }
  if (!testsupport::ModemLinesShimLoaded()) {
    setenv("LD_PRELOAD", KEYQUILL_MODEM_SHIM, 1);
    execv("/proc/self/exe", argv);
    std::perror("ptt-timing-benchmark: cannot run itself with the modem-lines shim");
    return 1;
  }
  const int transmissions = argc > 2 ? std::atoi(argv[2]) : 4;
  for (const std::string key : {"DTR", "RTS"}) {
    const std::string ptt = key == "DTR" ? "RTS" : "DTR";
    testsupport::TemporaryFolder folder;
    testsupport::FakeSerialPort port;
    const std::filesystem::path output = folder.Path() / "output";
    testsupport::ChildProcess beacon({argv[1], "--key-type", key, "--key-file", port.Port(), "--ptt-type", ptt,
                                      "--ptt-file", port.Port(), "--ptt-lead", std::to_string(kLead_ms),
                                      "--ptt-tail", std::to_string(kTail_ms), "--period", "5s", "--count",
                                      std::to_string(transmissions), "--unit", "55", "k1"},
                                     output, folder.Path() / "errors");
    const std::optional<int> status = beacon.WaitForExit(std::chrono::seconds(10 + 6 * transmissions));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      std::fprintf(stderr, "%s: the beacon did not end as it should; see its errors\n", key.c_str());
      std::ifstream errors(folder.Path() / "errors");
      std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(errors), {}).c_str());
      return 1;
    }
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
    const auto planned = PlannedFirstTones(output);
    Worst worst;
    std::size_t measured = 0;
    // Each transmission: PTT on, the key's edges, PTT off; the open's edges before the first PTT on are passed by.
    // Zero until seen in the transmission.
    Steady::time_point pttOn{}, firstDown{}, lastUp{};
    bool pttAsserted = false;
    for (const testsupport::LineEdge& edge : edges) {
      if (edge.line == ptt && edge.asserted && !pttAsserted) {
        pttAsserted = true;
        pttOn = edge.at;
        firstDown = lastUp = {};
      } else if (edge.line == key && pttAsserted) {
        if (edge.asserted && firstDown == Steady::time_point{}) firstDown = edge.at;
        if (!edge.asserted) lastUp = edge.at;
      } else if (edge.line == ptt && !edge.asserted && pttAsserted) {
        pttAsserted = false;
        // The open's own edges, where it raised the key line before PTT's, hold no transmission.
        if (firstDown == Steady::time_point{} || lastUp == Steady::time_point{} || measured >= planned.size())
          continue;
        worst.lead_ms = std::max(worst.lead_ms, std::abs(Ms(firstDown - pttOn) - kLead_ms));
        worst.tail_ms = std::max(worst.tail_ms, std::abs(Ms(edge.at - lastUp) - kTail_ms));
        worst.first_ms = std::max(worst.first_ms, std::abs(Ms(firstDown - SteadyAt(planned[measured]))));
        ++measured;
      }
    }
    std::printf("key on %s, PTT on %s of one port, %zu transmissions on the clock: lead %d ms off by at most "
                "%.3f ms, tail %d ms from the last key-up off by at most %.3f ms (goal: 5 ms); first key-down at "
                "most %.3f ms off its boundary (goal: 2 ms)\n",
                key.c_str(), ptt.c_str(), measured, kLead_ms, worst.lead_ms, kTail_ms, worst.tail_ms, worst.first_ms);
    if (measured == 0) return 1;
  }
  return MeasureHfChain(argv[1]);
}
