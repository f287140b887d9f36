#pragma once

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// An X server of the caller's own (Xvfb, one 640x480 screen of 24 bits, no TCP) on a display that it picks itself
// among the free ones; stopped on destruction. No display of the machine's is needed or touched.
class XServer {
 public:
  XServer();  // throws std::runtime_error when Xvfb has not started within 20 s
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& Display() const { return display_; }  // as DISPLAY takes it: ":N"

 private:
  TemporaryFolder folder_;
  ChildProcess xvfb_;
  std::string display_;
};

}  // namespace testsupport
