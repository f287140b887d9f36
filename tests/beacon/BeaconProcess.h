#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace beacontest {

// keyquill-beacon run as a user or a service manager runs it, with this process's environment. Its standard output
// and error go to files in `folder`, read back as they grow.
class BeaconProcess {
 public:
  BeaconProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                const std::filesystem::path& binary = KEYQUILL_BEACON);

  // The exit status once the beacon has ended, or minus the number of the signal that killed it; nothing if it
  // still runs after `timeout`.
  std::optional<int> ExitCode(std::chrono::milliseconds timeout);
  void Signal(int signal_number) const { process_.Signal(signal_number); }
  pid_t Id() const { return process_.Id(); }

  std::string Output() const;
  std::string Errors() const;
  // The lines of standard output after the start-up line that says how the transmitter is keyed: one a transmission.
  std::vector<std::string> OutputLines() const;
  // That start-up line; empty before it has come.
  std::string StartUpLine() const;
  // The lines of standard error that are the beacon's own, not the sound library's, without the warning that the
  // machine's clock is not synchronised, which depends on the machine the tests run on.
  std::vector<std::string> ErrorLines() const;
  // Standard error without that warning.
  std::string ErrorsBesidesTheClock() const;

  // Waits until standard output (or error) holds `count` lines; false if it does not within `timeout`.
  bool WaitForOutputLines(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForErrorLines(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path output_;
  std::filesystem::path errors_;
  testsupport::ChildProcess process_;
};

}  // namespace beacontest
