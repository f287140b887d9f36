#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// The rig program (keyquill-rig) on one end of a socket pair, the test on the other, with a lock folder of its own.
class RigProgram {
 public:
  // `program`: keyquill-rig; `arguments`: its options but --lock-folder.
  RigProgram(const std::string& program, std::vector<std::string> arguments);
  ~RigProgram();
  RigProgram(const RigProgram&) = delete;
  RigProgram& operator=(const RigProgram&) = delete;

  pid_t Pid() const { return pid_; }
  void Say(const std::string& line) const;
  // The next line, or "" when none comes in time.
  std::string Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void CloseSocket();
  bool Ended(std::chrono::milliseconds within) const;

 private:
  TemporaryFolder locks_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string received_;
};

}  // namespace testsupport
