/*
 * Starts the beacon as a child process with its standard output and error sent to two files, and
 * answers questions about the run by reading those files again on each call. Nothing is cached, so
 * a reader called while the beacon runs sees what has been written so far. The waits poll the same
 * filtered readers that the tests call, so a count waited for is a count of lines after filtering.
 */
#include "tests/beacon/BeaconProcess.h"

#include "schedule/Clock.h"
#include "tests/support/Files.h"

#include <sys/wait.h>

#include <functional>
#include <thread>

namespace beacontest {
namespace {

// Said on a machine whose clock no NTP keeps, as a test machine may be.
const std::string kClockWarning = "keyquill-beacon: warning: " + std::string(schedule::kClockNotSynchronised);

}  // namespace
namespace {

using testsupport::Lines;
using testsupport::ReadFile;

bool WaitForLines(const std::function<std::vector<std::string>()>& lines, std::size_t count,
                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (lines().size() < count) {
    // The lines are counted before the clock is read, so output that arrives during the last sleep
    // still counts, and a zero timeout still gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Each run in a folder gets files of its own.
std::filesystem::path NextOutputFile(const std::filesystem::path& folder) {
  // Counts across the whole test process, not per folder: a second run gets beacon-2.out even in a
  // new folder.
  static int runCount = 0;
  return folder / ("beacon-" + std::to_string(++runCount) + ".out");
}

}  // namespace

// process_ takes both paths, so output_ and errors_ must stay declared before it. The extension is
// replaced on a copy, as replace_extension changes the path it is called on: beacon-3.out gives
// beacon-3.err.
BeaconProcess::BeaconProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                             const std::filesystem::path& binary)
    : output_(NextOutputFile(folder)),
      errors_(std::filesystem::path(output_).replace_extension(".err")),
      process_(
          [&] {
            std::vector<std::string> command{binary.string()};
            command.insert(command.end(), arguments.begin(), arguments.end());
            return command;
          }(),
          output_, errors_) {}

std::optional<int> BeaconProcess::ExitCode(std::chrono::milliseconds timeout) {
  const std::optional<int> status = process_.WaitForExit(timeout);
  if (!status) return std::nullopt;
  // Exit status 2 gives 2 and death by SIGKILL gives -9, so the two cannot be confused.
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -WTERMSIG(*status);
}

std::string BeaconProcess::Output() const { return ReadFile(output_); }
std::string BeaconProcess::Errors() const { return ReadFile(errors_); }
std::vector<std::string> BeaconProcess::OutputLines() const {
  std::vector<std::string> lines = Lines(Output());
  if (!lines.empty() && lines.front().starts_with("Keyed by ")) lines.erase(lines.begin());
  return lines;
}

std::string BeaconProcess::StartUpLine() const {
  const std::vector<std::string> lines = Lines(Output());
  return !lines.empty() && lines.front().starts_with("Keyed by ") ? lines.front() : std::string();
}

std::vector<std::string> BeaconProcess::ErrorLines() const {
  std::vector<std::string> own;
  for (std::string& line : Lines(Errors())) {
    // The clock warning begins with the beacon's own prefix too, so it needs a test of its own.
    if (line.starts_with("keyquill-beacon: ") && !line.starts_with(kClockWarning)) own.push_back(std::move(line));
  }
  return own;
}

std::string BeaconProcess::ErrorsBesidesTheClock() const {
  std::string errors;
  for (const std::string& line : Lines(Errors())) {
    if (!line.starts_with(kClockWarning)) errors += line + "\n";
  }
  return errors;
}

bool BeaconProcess::WaitForOutputLines(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitForLines([this] { return OutputLines(); }, count, timeout);
}

bool BeaconProcess::WaitForErrorLines(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitForLines([this] { return ErrorLines(); }, count, timeout);
}

}  // namespace beacontest
