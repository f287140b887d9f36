// The busy input through the rig program (keyquill-rig) and RigLink: how long from an edge on the input to the change
// RigLink tells, for CD of a serial port (a pseudo-terminal whose modem lines the test shim fakes) and for the rig's
// squelch through rigctld (a fake rigctld in front of a dummy rig), over many edges at uneven gaps; and what the rig
// program's watching costs in CPU while the channel is idle, beside a bare loop making the same readings at the same
// intervals in the same run (TIOCMGET on the port through the same shim; Hamlib's rig_get_dcd and rig_get_ptt through
// the same rigctld). Prints the figures beside their goals (50 ms serial, 150 ms through rigctld, less than 1 % of one
// core); it reports and never fails on timing.
//
//   rig-busy-benchmark RIG_PROGRAM [EDGES [IDLE_SECONDS]]      (defaults: 200 edges, 60 s)

#include <fcntl.h>
#include <hamlib/rig.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DummyRig.h"
#include "tests/support/FakeRigctld.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/RigLink.h"
#include "transmit/SerialBusy.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// This process's children, as the kernel lists them for the thread that started them (the main thread here).
std::vector<pid_t> Children() {
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  std::vector<pid_t> children;
  for (pid_t pid; list >> pid;) children.push_back(pid);
  return children;
}

// A process's CPU time, user and system, in clock ticks.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which may hold spaces, in brackets.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

// The CPU time of the calling thread.
Clock::duration ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A bare loop making the readings the rig program makes, each at its own interval, on a thread of its own until
// stopped; Percent() is its CPU time over the time it ran, in % of one core.
class BareReadings {
 public:
  struct Reading {
    std::function<void()> read;
    std::chrono::milliseconds interval;
  };
  explicit BareReadings(std::vector<Reading> readings)
      : readings_(std::move(readings)), thread_([this](std::stop_token stop) { Run(stop); }) {}

  double Percent() {
    thread_.request_stop();
    thread_.join();
    return 100.0 * std::chrono::duration<double>(cpu_).count() / std::chrono::duration<double>(ran_).count();
  }

 private:
  void Run(std::stop_token stop) {
    const Clock::time_point start = Clock::now();
    const Clock::duration cpuBefore = ThreadCpuTime();
    std::vector<Clock::time_point> next(readings_.size(), start);
    while (!stop.stop_requested()) {
      const auto soonest = std::ranges::min_element(next);
      std::this_thread::sleep_until(*soonest);
      const std::size_t index = static_cast<std::size_t>(soonest - next.begin());
      readings_[index].read();
      next[index] = Clock::now() + readings_[index].interval;
    }
    cpu_ = ThreadCpuTime() - cpuBefore;
    ran_ = Clock::now() - start;
  }

  std::vector<Reading> readings_;
  Clock::duration cpu_{};
  Clock::duration ran_{};
  std::jthread thread_;
};

// The changes a link tells, for the benchmark to wait on.
struct Changes {
  std::mutex mutex;
  std::condition_variable told;
  std::vector<Clock::time_point> at;

  void Tell(const transmit::BusyWatch::Change& change) {
    if (change.what != transmit::Watched::BusyInput) return;
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(mutex);
    at.push_back(now);
    told.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, 5s, [&] { return at.size() >= count; });
  }
};

// Edges from `set` (busy on even edges) at gaps of 5 to 45 ms, so that they fall anywhere between two readings;
// prints the latencies. Then the rig program's CPU while idle, beside the bare loop's that `bare` starts, over the
// same time. False when an edge is never told.
bool Measure(const char* name, Changes& changes, const std::function<void(bool)>& set,
             int edges, std::chrono::seconds idle, double goal_ms,
             const std::function<std::unique_ptr<BareReadings>()>& bare) {
  if (!changes.WaitFor(1)) return false;
  std::mt19937 random(27);
  std::uniform_int_distribution<int> gap_ms(5, 45);
  std::vector<double> latencies_ms;
  for (int edge = 0; edge < edges; ++edge) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
    const Clock::time_point made = Clock::now();
    set(edge % 2 == 0);
    if (!changes.WaitFor(static_cast<std::size_t>(edge) + 2)) {
      std::fprintf(stderr, "%s: edge %d was never told\n", name, edge);
      return false;
    }
    const std::lock_guard lock(changes.mutex);
    latencies_ms.push_back(Milliseconds(changes.at.back() - made));
  }
  std::ranges::sort(latencies_ms);
  const auto at = [&](double share) {
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(share * latencies_ms.size()))];
  };
  std::printf("%s, edge to change told by RigLink, %d edges: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms "
              "(goal: %.0f ms)\n",
              name, edges, at(0.5), at(0.99), latencies_ms.back(), goal_ms);
  const std::vector<pid_t> children = Children();
  if (children.empty()) return false;
  const pid_t rig = children.back();
  const std::unique_ptr<BareReadings> baseline = bare();
  const long long before = CpuTicks(rig);
  std::this_thread::sleep_for(idle);
  const double percent = 100.0 * static_cast<double>(CpuTicks(rig) - before) /
                         (static_cast<double>(sysconf(_SC_CLK_TCK)) * static_cast<double>(idle.count()));
  const double barePercent = baseline->Percent();
  std::printf("%s, keyquill-rig watching an idle channel, %lld s: %.3f %% of one core (goal: less than 1 %%); "
              "a bare loop of the same readings: %.3f %%, ratio %.2f\n",
              name, static_cast<long long>(idle.count()), percent, barePercent, percent / barePercent);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rig-busy-benchmark RIG_PROGRAM [EDGES [IDLE_SECONDS]]\n");
    return 2;
  }
  if (!testsupport::ModemLinesShimLoaded()) {
    setenv("LD_PRELOAD", KEYQUILL_MODEM_SHIM, 1);
    execv("/proc/self/exe", argv);
    std::perror("rig-busy-benchmark: cannot run itself with the modem-lines shim");
    return 1;
  }
  const std::string program = argv[1];
  const int edges = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::chrono::seconds idle(argc > 3 ? std::atoi(argv[3]) : 60);
  testsupport::TemporaryFolder folder;
  const auto deadline = [] { return Clock::now() + 10s; };
  try {
    testsupport::FakeSerialPort port;
    Changes changes;
    transmit::RigLink link(program, transmit::PttSettings(), folder.Path());
    link.SetBusyInput({.type = transmit::DcdType::Cd, .port = port.Port()});
    link.Open(deadline(), {});
    link.WatchChannel([&](const auto& change) { changes.Tell(change); }, deadline(), {});
    const auto bare = [&port] {
      const int fd = open(port.Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      return std::make_unique<BareReadings>(std::vector<BareReadings::Reading>{
          {[fd] {
             int lines = 0;
             ioctl(fd, TIOCMGET, &lines);
           },
           transmit::kSerialLineReadInterval}});
    };
    if (!Measure("CD of a serial port", changes, [&](bool busy) { port.SetInputs(busy ? "CD" : ""); }, edges,
                 idle, 50, bare))
      return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "serial: %s\n", error.what());
    return 1;
  }
  try {
    testsupport::DummyRig real(folder.Path());
    testsupport::FakeRigctld fake(real.Address());
    Changes changes;
    transmit::PttSettings ptt;
    ptt.type = transmit::PttType::Rig;
    ptt.rigModel = 2;
    ptt.rigPort = fake.Address();
    transmit::RigLink link(program, ptt, folder.Path());
    link.SetBusyInput({.type = transmit::DcdType::Rig, .port = {}});
    link.Open(deadline(), {});
    link.WatchChannel([&](const auto& change) { changes.Tell(change); }, deadline(), {});
    using Answer = testsupport::FakeRigctld::Answer;
    // Hamlib's own readings through the same rigctld, on a rig of its own.
    rig_set_debug(RIG_DEBUG_NONE);
    RIG* hamlib = rig_init(RIG_MODEL_NETRIGCTL);
    const std::string address = fake.Address();
    rig_set_conf(hamlib, rig_token_lookup(hamlib, "rig_pathname"), address.c_str());
    if (hamlib == nullptr || rig_open(hamlib) != RIG_OK) {
      std::fprintf(stderr, "rigctld: Hamlib cannot open %s for the bare loop\n", address.c_str());
      return 1;
    }
    const auto bare = [hamlib] {
      return std::make_unique<BareReadings>(std::vector<BareReadings::Reading>{
          {[hamlib] {
             dcd_t dcd;
             rig_get_dcd(hamlib, RIG_VFO_CURR, &dcd);
           },
           transmit::kRigctldDcdReadInterval},
          {[hamlib] {
             ptt_t ptt;
             rig_get_ptt(hamlib, RIG_VFO_CURR, &ptt);
           },
           transmit::kOthersPttReadInterval}});
    };
    const bool measured = Measure("RIG through rigctld", changes,
                                  [&](bool busy) { fake.SetDcd(busy ? Answer::On : Answer::Off); }, edges, idle, 150,
                                  bare);
    rig_close(hamlib);
    rig_cleanup(hamlib);
    if (!measured) return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rigctld: %s\n", error.what());
    return 1;
  }
  return 0;
}
