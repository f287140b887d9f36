// keyquill-beacon keying the rig's own keyer (--key-type RIG) through the rig program, against a fake rigctld in
// front of a dummy rig of the test's own: what it says of the keying, what the rig is given, the rigs and settings it
// refuses at start-up, before anything is keyed, and the sidetone, which plays only with --sidetone.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/DummyRig.h"
#include "tests/support/FakeRigctld.h"
#include "tests/support/Files.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeRigctld;

// A ceiling on each wait for the beacon's exit, not an expected duration: a beacon that hangs
// fails its test instead of blocking the run.
constexpr auto kLongEnough = 30s;

// Commands travel from the beacon to `fake_` and on to `real_`. The tests judge the beacon from
// both ends: by its exit status and output lines, and by the requests `fake_` recorded.
class BeaconRigKeyer : public testing::Test {
 protected:
  // `--count 1` makes the beacon end by itself after one transmission, which the waits for its
  // exit rely on. The caller's options follow the common ones, with the text to send last.
  std::vector<std::string> Arguments(std::vector<std::string> more) const {
    std::vector<std::string> arguments{"--key-type", "RIG", "--model", "2", "--rig-file", fake_.Address(),
                                       "--count", "1"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  // The text the rig's keyer was given, its pieces joined.
  std::string MorseSent() const {
    std::string sent;
    for (const FakeRigctld::Request& request : fake_.Requests()) {
      if (!request.line.starts_with("\\send_morse ")) continue;
      // The spaces within a piece are kept, so "TEST " and "DE" would join as "TEST DE". A piece
      // of nothing but spaces is dropped wherever it comes.
      const std::string piece = request.line.substr(std::string_view("\\send_morse ").size());
      if (piece.find_first_not_of(' ') != std::string::npos) sent += piece;  // not the start-up's word space
    }
    return sent;
  }

  // The order of these three matters: members are built from the top down, and each takes a path
  // or address from the one above. They are destroyed in reverse, so the folder goes last.
  testsupport::TemporaryFolder folder_;
  testsupport::DummyRig real_{folder_.Path()};
  FakeRigctld fake_{real_.Address()};
};

TEST_F(BeaconRigKeyer, SaysHowItIsKeyedAndTheRigSendsTheText) {
  const auto log = folder_.Path() / "log.csv";
  // 60 ms a unit is the 20 wpm expected below: a word of 50 units lasts 3 s.
  BeaconProcess beacon(folder_.Path(), Arguments({"--unit", "60", "--log", log.string(), "test de n0call"}));
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_EQ(beacon.StartUpLine(), "Keyed by RIG (Hamlib model 2 at " + fake_.Address() + ") at 20 wpm");
  EXPECT_EQ(beacon.OutputLines().size(), 1u) << beacon.Output();
  EXPECT_EQ(MorseSent(), "TEST DE N0CALL");
  std::ifstream file(log);
  std::stringstream lines;
  lines << file.rdbuf();
  EXPECT_NE(lines.str().find(",sent,keyed by RIG (Hamlib model 2 at " + fake_.Address() + ") at 20 wpm"),
            std::string::npos)
      << lines.str();
}

TEST_F(BeaconRigKeyer, WhatCannotKeyIsRefusedAtStartUpWithNothingKeyed) {
  // In both programmes the first part could be sent and a later one is refused, so the whole
  // programme has to be checked before its first part is keyed.
  const auto carrier = folder_.Path() / "carrier.txt";
  std::ofstream(carrier) << "text vvv de n0call\ncarrier 5 s\n";
  const auto power = folder_.Path() / "power.txt";
  std::ofstream(power) << "text e\nlevel -10 dB\ntext t\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    const char* named;
    FakeRigctld::Morse morse = FakeRigctld::Morse::PassOn;
    bool withoutRfPower = false;
  } cases[] = {
      {"no rig model", {"--key-type", "RIG", "--count", "1", "e"}, "--model"},
      {"a backend without send_morse", {"--key-type", "RIG", "--model", "1020", "--rig-file", "/dev/null", "e"},
       "rig model 1020 (Yaesu FT-817)"},
      {"rigctld's rig, which cannot", Arguments({"--ptt-type", "RIG", "e"}), "cannot send Morse",
       FakeRigctld::Morse::Unavailable},
      {"a prosign the rig's keyer is not given", Arguments({"--punctuation", "e <sk>"}), "<SK>"},
      {"a programme's carrier", Arguments({"--programme", carrier.string()}), "not a carrier"},
      {"a level step on a rig there that cannot set its RF power", Arguments({"--programme", power.string()}),
       "part 2, \"level -10 dB\": The rig cannot be set: the rig behind rigctld at", FakeRigctld::Morse::PassOn,
       true},
  };
  for (const auto& c : cases) {
    // Both settings are made anew for each case, before its beacon starts, since `fake_` outlives
    // the cases: without this, the Morse refused in the third would still be refused in the
    // fourth.
    fake_.SetMorse(c.morse);
    fake_.HideRfPower(c.withoutRfPower);
    BeaconProcess beacon(folder_.Path(), c.arguments);
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 2) << c.what << ": " << beacon.Errors();
    const std::vector<std::string> errors = beacon.ErrorLines();
    // Stops the test here if there is no line, as `front()` on an empty vector is undefined.
    ASSERT_EQ(errors.size(), 1u) << c.what << ": " << beacon.Errors();
    EXPECT_NE(errors.front().find(c.named), std::string::npos) << c.what << ": " << errors.front();
  }
  // "T 1" is rigctld's command to switch to transmit. Looking for it covers keying by PTT, which
  // `MorseSent` would not show.
  for (const FakeRigctld::Request& request : fake_.Requests()) EXPECT_NE(request.line, "T 1");
  EXPECT_EQ(MorseSent(), "");
}

TEST_F(BeaconRigKeyer, WithASidetoneTheToneIsPlayedBesideTheRigsKeyer) {
  const auto capture = folder_.Path() / "radio.raw";
  // Declared before the beacon, so that the "radio" device is defined when the process starts and
  // until it is gone.
  const testsupport::ScopedAlsaConfig alsa(folder_.Path() / "asound.conf",
                                           testsupport::FileCapturePcm("radio", capture, "USB radio interface"));
  BeaconProcess beacon(folder_.Path(), Arguments({"--sidetone", "--device", "radio", "--unit", "80", "test"}));
  EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  EXPECT_EQ(beacon.StartUpLine(),
            "Keyed by RIG (Hamlib model 2 at " + fake_.Address() + ") at 15 wpm, with a sidetone on radio");
  EXPECT_EQ(MorseSent(), "TEST");
  // Read only after the exit, when nothing more can be added to the capture.
  const std::string bytes = testsupport::ReadFile(capture);
  const auto samples =
      testsupport::SamplesFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // The unit must match `--unit` above, as the decoder tells dots, dashes and gaps by it: 80 ms is
  // 3528 frames at 44100 a second.
  EXPECT_EQ(testsupport::DecodeMorse(testsupport::FindKeyingRuns(samples), testsupport::FramesOf(80)), "TEST");
}

}  // namespace
}  // namespace beacontest
