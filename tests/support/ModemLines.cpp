/*
 * Makes a pseudo-terminal, tells the shim through environment variables which files to use, and
 * turns the edge log it writes into data a test can check. ReadLineEdges parses that log; Asserted
 * and KeyingRunsOf each follow one line through the result. The variables belong to the whole
 * process, so only one FakeSerialPort can be in use at a time.
 */
#include "tests/support/ModemLines.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

FakeSerialPort::FakeSerialPort() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::system_error(errno, std::generic_category(), "A pseudo-terminal cannot be made");
  // ptsname returns a static buffer that a later call may overwrite, so the name is copied.
  port_ = ptsname(master_);
  setenv("KEYQUILL_MODEM_EDGES", EdgeLog().c_str(), 1);
  setenv("KEYQUILL_MODEM_INPUTS", (folder_.Path() / "inputs").c_str(), 1);
}

FakeSerialPort::~FakeSerialPort() {
  unsetenv("KEYQUILL_MODEM_EDGES");
  unsetenv("KEYQUILL_MODEM_INPUTS");
  unsetenv("KEYQUILL_MODEM_ALIAS");
  close(master_);
}

void FakeSerialPort::SetInputs(std::string_view lines) const {
  // Replaced whole, so that the shim never reads half a file.
  const std::filesystem::path next = folder_.Path() / "inputs.next";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the rename.
  std::ofstream(next) << lines << '\n';
  std::filesystem::rename(next, folder_.Path() / "inputs");
}

void FakeSerialPort::AnswerAs(const std::string& path) const {
  setenv("KEYQUILL_MODEM_ALIAS", (path + "=" + port_).c_str(), 1);
}

bool ModemLinesShimLoaded() { return dlsym(RTLD_DEFAULT, "keyquill_modem_lines_shim") != nullptr; }

std::vector<LineEdge> ReadLineEdges(const std::filesystem::path& log) {
  std::vector<LineEdge> edges;
  std::ifstream file(log);
  long long nanoseconds = 0;
  std::string line;
  int asserted = 0;
  // Stops at the first incomplete record; a missing log gives no edges.
  while (file >> nanoseconds >> line >> asserted) {
    edges.push_back({std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds)), line,
                     asserted != 0});
  }
  return edges;
}

bool Asserted(std::span<const LineEdge> edges, std::string_view line) {
  bool asserted = false;
  for (const LineEdge& edge : edges)
    if (edge.line == line) asserted = edge.asserted;
  return asserted;
}

std::vector<KeyingRun> KeyingRunsOf(std::span<const LineEdge> edges, std::string_view line) {
  std::vector<KeyingRun> runs;
  std::optional<std::chrono::steady_clock::time_point> start;
  for (const LineEdge& edge : edges) {
    if (edge.line != line) continue;
    // Time counts from the first edge of this line, not of the log, so the runs of DTR and RTS may
    // have different origins.
    if (!start) start = edge.at;
    const auto at =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::microseconds>(edge.at - *start).count());
    // An edge ends the run before it. Asserted at 0, released at 60000 and asserted at 120000 give
    // tone 0+60000, silence 60000+60000 and a last tone of length 0, as no edge ends it.
    if (!runs.empty()) runs.back().frame_count = at - runs.back().first_frame;
    runs.push_back({edge.asserted, at, 0});
  }
  return runs;
}

}  // namespace testsupport
