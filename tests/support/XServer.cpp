#include "tests/support/XServer.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

using namespace std::chrono_literals;

namespace {

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Xvfb writes the display number it took, and a line end, to standard output once it accepts clients. On its way
// there it complains of every display it found taken, which is kept for a failure to start.
XServer::XServer()
    : xvfb_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, folder_.Path() / "display",
            folder_.Path() / "errors") {
  std::string number;
  for (auto waited = 0ms; number.empty() || number.back() != '\n'; waited += 50ms) {
    if (waited > 20s || xvfb_.WaitForExit(50ms))
      throw std::runtime_error("Xvfb did not start: " + Contents(folder_.Path() / "errors"));
    number = Contents(folder_.Path() / "display");
  }
  number.pop_back();
  display_ = ":" + number;
}

}  // namespace testsupport
