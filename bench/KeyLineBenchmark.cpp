// How close the key line's edges come to their planned instants, against a bare clock_nanosleep loop keying the
// same line at the same instants in the same run: at rest and with four CPU-burning processes (or as many as asked),
// with real-time priority and without it. Then the CPU time the keying thread uses over a long slow message against
// the bare loop's (a keyer that busy-waits would use the whole message's length), and how long the port's open
// leaves DTR asserted against a bare open and TIOCMBIC. The port is a pseudo-terminal whose modem lines the test
// shim fakes; it timestamps each edge on CLOCK_MONOTONIC in the ioctl itself. Reports only; it never fails on timing.
//
//   key-line-benchmark [EDGE_SECONDS [CPU_SECONDS [BURNERS]]]   (defaults 10, 60 and 4; a CPU message at 10 wpm)

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/WaveBuilder.h"
#include "tests/support/Burners.h"
#include "tests/support/ModemLines.h"
#include "transmit/KeyLine.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr int kBarePriority = 10;  // the key line's own
constexpr int kOpens = 200;

struct Keying {
  std::vector<nanoseconds> errors;  // each edge's instant less its planned one
  nanoseconds cpu{0};
  bool realtime = false;
};

nanoseconds ThreadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto micro = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micro(usage.ru_utime) + micro(usage.ru_stime);
}

// Takes CAP_SYS_NICE from the calling thread alone (capabilities are per thread), so that where the benchmark runs
// as root the keying can be measured as an ordinary user's, whose RLIMIT_RTPRIO is 0.
void DropRealtimeRight() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  syscall(SYS_capget, &header, data);
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  syscall(SYS_capset, &header, data);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_RTPRIO, &none);
}

std::vector<synthesis::KeyMark> MarksOf(std::chrono::seconds length, int32_t unit_ms) {
  std::string text;
  // "paris " is 50 units.
  for (int units = 0; units < length.count() * 1000 / unit_ms; units += 50) text += "paris ";
  return synthesis::BuildMarkedSound({.unit_ms = unit_ms, .tone_hz = 800, .left_volume = 1, .right_volume = 0,
                                      .keying = synthesis::KeyingShape::Standard},
                                     text)
      .timeline.marks;
}

std::vector<Clock::time_point> Planned(const std::vector<synthesis::KeyMark>& marks, Clock::time_point first) {
  std::vector<Clock::time_point> instants;
  for (const synthesis::KeyMark& mark : marks)
    instants.push_back(first + nanoseconds((mark.frame - marks.front().frame) * 1'000'000'000LL / 44100));
  return instants;
}

Keying KeyLineRun(const testsupport::FakeSerialPort& port, const std::vector<synthesis::KeyMark>& marks,
                  bool realtime) {
  transmit::KeyLine line(port.Port());
  const std::size_t atOpen = testsupport::ReadLineEdges(port.EdgeLog()).size();
  const Clock::time_point first = Clock::now() + 200ms;
  Keying keying;
  std::thread([&] {
    if (!realtime) DropRealtimeRight();
    const nanoseconds before = ThreadCpu();
    keying.realtime = line.Send(transmit::ModemLine::Dtr, marks, first, {}).realtime;
    keying.cpu = ThreadCpu() - before;
  }).join();
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  const std::vector<Clock::time_point> planned = Planned(marks, first);
  for (std::size_t i = atOpen, mark = 0; i < edges.size() && mark < planned.size(); ++i)
    if (edges[i].line == "DTR") keying.errors.push_back(edges[i].at - planned[mark++]);
  return keying;
}

// The same keying with nothing else: a descriptor of its own, clock_nanosleep to each instant and the line set
// there, through the same shim.
Keying BareRun(const testsupport::FakeSerialPort& port, const std::vector<synthesis::KeyMark>& marks, bool realtime) {
  const int fd = open(port.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int dtr = TIOCM_DTR;
  const int both = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &both);
  const std::size_t atOpen = testsupport::ReadLineEdges(port.EdgeLog()).size();
  const std::vector<Clock::time_point> planned = Planned(marks, Clock::now() + 200ms);
  Keying keying;
  std::thread([&] {
    if (realtime) {
      const sched_param raised{.sched_priority = kBarePriority};
      keying.realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &raised) == 0;
    }
    const nanoseconds before = ThreadCpu();
    for (std::size_t i = 0; i < planned.size(); ++i) {
      const auto since = planned[i].time_since_epoch().count();
      const timespec until{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
      ioctl(fd, marks[i].down ? TIOCMBIS : TIOCMBIC, &dtr);
    }
    keying.cpu = ThreadCpu() - before;
  }).join();
  close(fd);
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  for (std::size_t i = atOpen, mark = 0; i < edges.size() && mark < planned.size(); ++i)
    if (edges[i].line == "DTR") keying.errors.push_back(edges[i].at - planned[mark++]);
  return keying;
}

double Milliseconds(nanoseconds duration) { return static_cast<double>(duration.count()) / 1e6; }

std::string Summary(std::vector<nanoseconds> errors) {
  if (errors.empty()) return "no edges";
  std::sort(errors.begin(), errors.end());
  char text[160];
  std::snprintf(text, sizeof text, "median %.3f ms, 99th %.3f ms, max %.3f ms, min %.3f ms over %zu edges",
                Milliseconds(errors[errors.size() / 2]), Milliseconds(errors[errors.size() * 99 / 100]),
                Milliseconds(errors.back()), Milliseconds(errors.front()), errors.size());
  return text;
}

// From the open's raising DTR to its release, for each of kOpens opens: the key line's constructor, or a bare open
// and TIOCMBIC.
std::vector<nanoseconds> OpenBlips(const testsupport::FakeSerialPort& port, bool bare) {
  const std::size_t before = testsupport::ReadLineEdges(port.EdgeLog()).size();
  for (int i = 0; i < kOpens; ++i) {
    if (bare) {
      const int fd = open(port.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      const int both = TIOCM_DTR | TIOCM_RTS;
      ioctl(fd, TIOCMBIC, &both);
      close(fd);
    } else {
      const transmit::KeyLine line(port.Port());
    }
  }
  const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
  std::vector<nanoseconds> blips;
  for (std::size_t i = before; i + 1 < edges.size(); ++i) {
    if (edges[i].line != "DTR" || !edges[i].asserted) continue;
    for (std::size_t j = i + 1; j < edges.size(); ++j)
      if (edges[j].line == "DTR") {
        blips.push_back(edges[j].at - edges[i].at);
        break;
      }
  }
  return blips;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::ModemLinesShimLoaded()) {
    setenv("LD_PRELOAD", KEYQUILL_MODEM_SHIM, 1);
    execv("/proc/self/exe", argv);
    std::perror("key-line-benchmark: cannot run itself with the modem-lines shim");
    return 1;
  }
  const std::chrono::seconds edgeLength(argc > 1 ? std::atoi(argv[1]) : 10);
  const std::chrono::seconds cpuLength(argc > 2 ? std::atoi(argv[2]) : 60);
  const testsupport::FakeSerialPort port;

  const std::vector<synthesis::KeyMark> fast = MarksOf(edgeLength, 55);
  const unsigned burnerCount = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4;
  for (const bool loaded : {false, true}) {
    const testsupport::Burners burners(loaded ? burnerCount : 0);
    for (const bool realtime : {true, false}) {
      const Keying keyLine = KeyLineRun(port, fast, realtime);
      const Keying bare = BareRun(port, fast, realtime);
      const std::string load = !loaded ? "at rest" : "with " + std::to_string(burnerCount) + " CPU burners";
      std::cout << "edge error " << load << ", " << (keyLine.realtime ? "real-time" : "no real-time") << ":\n"
                << "  key line:        " << Summary(keyLine.errors) << "\n"
                << "  bare sleep loop: " << Summary(bare.errors)
                << (bare.realtime == keyLine.realtime ? "" : " (priority differs)") << "\n";
    }
  }

  const std::vector<synthesis::KeyMark> slow = MarksOf(cpuLength, 120);
  const Keying keyLine = KeyLineRun(port, slow, true);
  const Keying bare = BareRun(port, slow, true);
  std::printf("keying thread CPU over a %lld s message at 10 wpm (%zu edges): key line %.2f ms, "
              "bare sleep loop %.2f ms, ratio %.2f; %.4f %% of the message's length\n",
              static_cast<long long>(cpuLength.count()), slow.size(), Milliseconds(keyLine.cpu), Milliseconds(bare.cpu),
              Milliseconds(keyLine.cpu) / std::max(Milliseconds(bare.cpu), 0.001),
              100 * Milliseconds(keyLine.cpu) / (1000.0 * static_cast<double>(cpuLength.count())));

  std::vector<nanoseconds> keyLineBlips = OpenBlips(port, false);
  std::vector<nanoseconds> bareBlips = OpenBlips(port, true);
  std::sort(keyLineBlips.begin(), keyLineBlips.end());
  std::sort(bareBlips.begin(), bareBlips.end());
  if (!keyLineBlips.empty() && !bareBlips.empty()) {
    std::printf("DTR asserted by the open, %d opens: key line median %.3f ms, max %.3f ms; bare open and TIOCMBIC "
                "median %.3f ms, max %.3f ms; ratio of medians %.2f\n",
                kOpens, Milliseconds(keyLineBlips[keyLineBlips.size() / 2]), Milliseconds(keyLineBlips.back()),
                Milliseconds(bareBlips[bareBlips.size() / 2]), Milliseconds(bareBlips.back()),
                Milliseconds(keyLineBlips[keyLineBlips.size() / 2]) / Milliseconds(bareBlips[bareBlips.size() / 2]));
  }
  return 0;
}
