// Starts keyquill and a bare Qt main window with a menu in turns, many times, under an X server of its own, and
// times each from the start of its process to its main window being mapped and exposed, as an X client watching
// the screen sees it; then reads the process's peak resident memory (VmHWM) and kills it. Prints the medians and
// their ratios. Both programs are timed the same way, and keyquill runs unchanged: only the X server reports.
//
// keyquill keeps its settings in the user's configuration folder, or beside a copy of the program that has a
// settings file there already: a copy of the program runs from a temporary folder, emptied of everything else before
// each run, with a configuration folder of the benchmark's own that does not exist, so that every run starts as a
// fresh installation and none reads or writes the user's settings or the build.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLongestStart = 30s;
constexpr int kWarmUpRuns = 2;  // fills the page cache with both programs' libraries, fonts and caches

struct Startup {
  double shown_ms;
  double peakResident_kB;
};

// A field of /proc/PID/status in kB.
double StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  while (status >> name) {
    double kilobytes = 0;
    if (name == field + ":" && status >> kilobytes) return kilobytes;
  }
  throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for the next event until `deadline`; false when none came.
bool NextEvent(Display* display, XEvent& event, Clock::time_point deadline) {
  while (XPending(display) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, &event);
  return true;
}

class Watcher {
 public:
  explicit Watcher(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + displayName);
    // A window can be gone before its creation is read here (a program's short-lived helper windows, or the
    // last run's): asking about it then fails, which is no failure of the watch. Xlib's own handler would exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Every window created or mapped at the top of the screen; there is no window manager to reparent them.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Watcher() { XCloseDisplay(display_); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Runs `command` until its first top-level window (a menu or a tooltip is not one) is mapped and exposed.
  Startup Run(const std::vector<std::string>& command, const fs::path& errors) {
    XSync(display_, True);  // forgets the windows of the run before
    const auto start = Clock::now();
    testsupport::ChildProcess program(command, "/dev/null", errors);
    const auto deadline = start + kLongestStart;
    std::set<Window> exposedUnseen;
    Window shown = None;
    XEvent event;
    for (;;) {
      if (!NextEvent(display_, event, deadline))
        throw std::runtime_error(command.front() + " showed no window within 30 s; it said:\n" + Contents(errors));
      if (event.type == CreateNotify && !event.xcreatewindow.override_redirect) {
        const Window created = event.xcreatewindow.window;
        XSelectInput(display_, created, ExposureMask);
        // A program usually maps its window long after creating it, but where it was quicker than this watcher
        // the window was exposed before anyone asked to see it: without a window manager, that happened as it was
        // mapped. The server answers in the order it was asked, so the state seen here is the one the selection
        // met.
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, created, &attributes) != 0 && attributes.map_state != IsUnmapped)
          exposedUnseen.insert(created);
      }
      if (event.type == MapNotify && !event.xmap.override_redirect && shown == None) {
        shown = event.xmap.window;
        if (exposedUnseen.contains(shown)) break;
      }
      if (event.type == Expose && event.xexpose.window == shown) break;
    }
    const std::chrono::duration<double, std::milli> shown_ms = Clock::now() - start;
    const Startup startup{shown_ms.count(), StatusKilobytes(program.Id(), "VmHWM")};
    program.Signal(SIGKILL);
    program.WaitForExit(kLongestStart);
    return startup;
  }

 private:
  Display* display_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Program {
  std::string label;
  std::vector<std::string> command;
  fs::path folder;  // emptied of everything but the program before each run, where given
  std::vector<double> shown_ms;
  std::vector<double> peakResident_kB;
};

void EmptyBesides(const fs::path& folder, const fs::path& kept) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path() != kept) fs::remove_all(entry.path());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || argc > 4) {
    std::cerr << "Usage: window-startup KEYQUILL BARE_WINDOW [RUNS]\n";
    return 2;
  }
  const int runs = argc == 4 ? std::atoi(argv[3]) : 20;
  if (runs < 1) {
    std::cerr << "window-startup: RUNS must be a whole number above 0, not \"" << argv[3] << "\"\n";
    return 2;
  }
  try {
    const testsupport::XServer xserver;
    setenv("DISPLAY", xserver.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Watcher watcher(xserver.Display());

    const testsupport::TemporaryFolder work;
    setenv("XDG_CONFIG_HOME", (work.Path() / "configuration").c_str(), 1);
    const fs::path keyquillFolder = work.Path() / "keyquill";
    fs::create_directory(keyquillFolder);
    const fs::path keyquill = keyquillFolder / "keyquill";
    fs::copy_file(argv[1], keyquill);
    Program programs[] = {
        {"bare Qt main window with a menu", {fs::absolute(argv[2])}, {}, {}, {}},
        {"keyquill", {keyquill}, keyquillFolder, {}, {}},
    };
    const fs::path errors = work.Path() / "errors";
    for (int run = 0; run < kWarmUpRuns + runs; ++run) {
      // Each goes first every other run, so that neither always follows the other.
      for (int turn = 0; turn < 2; ++turn) {
        Program& program = programs[(run + turn) % 2];
        if (!program.folder.empty()) EmptyBesides(program.folder, program.command.front());
        const Startup startup = watcher.Run(program.command, errors);
        if (run < kWarmUpRuns) continue;
        program.shown_ms.push_back(startup.shown_ms);
        program.peakResident_kB.push_back(startup.peakResident_kB);
      }
    }

    for (const Program& program : programs) {
      std::cout << program.label << ": " << Median(program.shown_ms) << " ms to a shown main window, "
                << Median(program.peakResident_kB) / 1024 << " MB peak resident (medians of " << runs << " runs)\n";
    }
    const Program& bare = programs[0];
    const Program& ours = programs[1];
    std::cout << "keyquill / bare Qt main window, time to a shown main window: "
              << Median(ours.shown_ms) / Median(bare.shown_ms) << " (goal: at most 1.1)\n"
              << "keyquill / bare Qt main window, peak resident memory: "
              << Median(ours.peakResident_kB) / Median(bare.peakResident_kB) << " (goal: at most 1.1)\n";
  } catch (const std::exception& error) {
    std::cerr << "window-startup: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
