// keyquill-beacon keying a serial port's DTR or RTS line through the rig program, against a pseudo-terminal whose
// modem lines the preloaded shim fakes and logs. With PTT off the rig program locks no port in a lock folder: the
// key line's own lock is on the device.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/ModemLines.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;

// The decoded edges give back the text at every speed, on either line, and both lines are idle afterwards.
TEST(BeaconKeyLine, TheLineKeysTheTextAtEverySpeedAndIsLeftIdle) {
  ASSERT_TRUE(testsupport::ModemLinesShimLoaded()) << "run with LD_PRELOAD naming the modem-lines shim";
  struct Case {
    std::string line;
    int unit_ms;
  };
  for (const Case& c : {Case{"DTR", 55}, Case{"DTR", 80}, Case{"DTR", 110}, Case{"RTS", 55}, Case{"RTS", 80},
                        Case{"RTS", 110}}) {
    testsupport::TemporaryFolder folder;
    std::ofstream(folder.Path() / "settings.ini") << "";
    testsupport::FakeSerialPort port;
    BeaconProcess beacon(folder.Path(), {"--config", (folder.Path() / "settings.ini").string(), "--key-type", c.line,
                                         "--key-file", port.Port(), "--count", "1", "--unit",
                                         std::to_string(c.unit_ms), "dl0abc"});
    ASSERT_EQ(beacon.ExitCode(60s), 0) << c.line << " " << c.unit_ms << ": " << beacon.Errors();
    const std::vector<testsupport::LineEdge> edges = testsupport::ReadLineEdges(port.EdgeLog());
    // The open raises both lines, and the rig program puts them down at once: four edges before any keying.
    ASSERT_GT(edges.size(), 4u) << c.line << " " << c.unit_ms;
    const auto keyed = std::span(edges).subspan(4);
    EXPECT_EQ(testsupport::DecodeMorse(testsupport::KeyingRunsOf(keyed, c.line), c.unit_ms * 1000), "DL0ABC")
        << c.line << " " << c.unit_ms;
    // The other line is never keyed.
    EXPECT_TRUE(testsupport::KeyingRunsOf(keyed, c.line == "DTR" ? "RTS" : "DTR").empty()) << c.line;
    EXPECT_FALSE(testsupport::Asserted(edges, "DTR")) << c.line << " " << c.unit_ms;
    EXPECT_FALSE(testsupport::Asserted(edges, "RTS")) << c.line << " " << c.unit_ms;
  }
}

}  // namespace
}  // namespace beacontest
