// The named-pipe busy input: how long from a writer's line to the watch telling the change, over many edges at
// uneven gaps, and what watching costs in CPU while the channel is idle, a writer connected but silent and then no
// writer at all. Prints the figures beside their goals (50 ms from an edge, less than 1 % of one core); it reports
// and never fails on timing.
//
//   busy-input-benchmark [EDGES [IDLE_SECONDS]]      (defaults: 400 edges, 60 s)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "transmit/BusyInput.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The process's CPU time, user and system.
std::chrono::microseconds CpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// The share of one core the process used while it slept for `span`.
double IdleCpuPercent(std::chrono::seconds span) {
  const std::chrono::microseconds before = CpuTime();
  std::this_thread::sleep_for(span);
  return 100.0 * static_cast<double>((CpuTime() - before).count()) /
         static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int edges = argc > 1 ? std::atoi(argv[1]) : 400;
  const std::chrono::seconds idle(argc > 2 ? std::atoi(argv[2]) : 60);
  testsupport::TemporaryFolder folder;
  const std::string pipe = (folder.Path() / "squelch").string();
  if (mkfifo(pipe.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    return 1;
  }

  std::mutex mutex;
  std::condition_variable told;
  std::vector<Clock::time_point> toldAt;
  std::vector<transmit::ChannelState> states;
  transmit::BusyWatch watch(std::make_unique<transmit::PipeBusySource>(pipe),
                            [&](const transmit::BusyWatch::Change& change) {
                              const Clock::time_point now = Clock::now();
                              const std::lock_guard lock(mutex);
                              toldAt.push_back(now);
                              states.push_back(change.state);
                              told.notify_all();
                            });
  const auto waitForChanges = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, 5s, [&] { return toldAt.size() >= count; });
  };
  if (!waitForChanges(1)) return 1;  // lost: no writer yet

  const int writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer < 0) {
    std::perror("open");
    return 1;
  }
  // Gaps of 5 to 45 ms, so that edges fall anywhere in the watch's 20 ms between readings.
  std::mt19937 random(27);
  std::uniform_int_distribution<int> gap_ms(5, 45);
  std::vector<double> latencies_ms;
  for (int edge = 0; edge < edges; ++edge) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
    const char* line = edge % 2 == 0 ? "1\n" : "0\n";
    const Clock::time_point written = Clock::now();
    if (write(writer, line, 2) != 2) return 1;
    if (!waitForChanges(static_cast<std::size_t>(edge) + 2)) {
      std::fprintf(stderr, "edge %d was never told\n", edge);
      return 1;
    }
    const std::lock_guard lock(mutex);
    latencies_ms.push_back(Milliseconds(toldAt.back() - written));
  }
  std::ranges::sort(latencies_ms);
  const auto at = [&](double share) {
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(share * latencies_ms.size()))];
  };
  std::printf("edge to change told, %d edges: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms (goal: 50 ms)\n",
              edges, at(0.5), at(0.99), latencies_ms.back());

  std::printf("idle, a writer connected, %lld s: %.3f %% of one core (goal: less than 1 %%)\n",
              static_cast<long long>(idle.count()), IdleCpuPercent(idle));
  close(writer);
  if (!waitForChanges(static_cast<std::size_t>(edges) + 2)) return 1;  // lost: the writer has gone
  std::printf("idle, no writer, %lld s: %.3f %% of one core (goal: less than 1 %%)\n",
              static_cast<long long>(idle.count()), IdleCpuPercent(idle));
  return 0;
}
