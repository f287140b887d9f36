#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/KeyingDecoder.h"
#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// A pseudo-terminal standing in for a serial port, with its modem lines faked by the shim of ModemLinesShim.cpp
// (preloaded into the test's programs, see keyquill_discover_modem_tests): Port() is the path to open as the
// serial port. While it lives, the shim logs the port's output edges to EdgeLog() and reads its input lines from
// a file that SetInputs writes; both are named in this process's environment.
class FakeSerialPort {
 public:
  FakeSerialPort();
  ~FakeSerialPort();
  FakeSerialPort(const FakeSerialPort&) = delete;
  FakeSerialPort& operator=(const FakeSerialPort&) = delete;

  const std::string& Port() const { return port_; }
  std::filesystem::path EdgeLog() const { return folder_.Path() / "edges"; }
  // The input lines asserted from now on, by name ("CD CTS"), or "LOST" for a port whose every request fails.
  void SetInputs(std::string_view lines) const;
  // Makes an open of `path` (a name under /dev that is not there, "/dev/ttyKQ0") open this port, for a program that
  // takes only a serial port's name under /dev, as cwdaemon does.
  void AnswerAs(const std::string& path) const;

 private:
  TemporaryFolder folder_;
  int master_ = -1;
  std::string port_;
};

// Whether the shim is loaded into this process.
bool ModemLinesShimLoaded();

// One change of an output line, as the shim logged it.
struct LineEdge {
  std::chrono::steady_clock::time_point at;  // CLOCK_MONOTONIC
  std::string line;                          // "DTR" or "RTS"
  bool asserted;
};

std::vector<LineEdge> ReadLineEdges(const std::filesystem::path& log);

// Whether `line` is asserted after the edges; lines start released.
bool Asserted(std::span<const LineEdge> edges, std::string_view line);

// The keying of `line` as runs of tone (asserted) and silence, their "frames" microseconds from the first edge,
// to be read by DecodeMorse with unit_frames the unit in microseconds.
std::vector<KeyingRun> KeyingRunsOf(std::span<const LineEdge> edges, std::string_view line);

}  // namespace testsupport
