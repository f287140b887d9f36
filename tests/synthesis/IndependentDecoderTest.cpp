// multimon-ng, a decoder written by others, as an independent ear: what it hears in the standard keying is what
// was typed. Reverse-beacon skimmers decode beacons the same way.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestImages.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool Succeeds(const std::vector<std::string>& command, const fs::path& output) {
  testsupport::ChildProcess child(command, output);
  const std::optional<int> status = child.WaitForExit(std::chrono::seconds(30));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// What multimon-ng's CW decoder reads in `image`. It takes 16-bit mono at 22050 frames per second, and needs a
// second of silence after the last letter to write it out. It is told the unit: its own timing only follows
// elements shorter than 120 ms, so it would read a 110 ms unit's dots as dashes.
std::string Decode(const std::vector<std::uint8_t>& image, int unit_ms) {
  const testsupport::TemporaryFolder folder;
  const fs::path wave = folder.Path() / "image.wav", raw = folder.Path() / "image.raw";
  std::ofstream(wave, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  if (!Succeeds({"sox", wave, "-r", "22050", "-c", "1", "-t", "raw", "-e", "signed", "-b", "16", raw, "pad", "0", "1"},
                folder.Path() / "sox.out"))
    return "(sox failed)";
  const fs::path decoded = folder.Path() / "decoded";
  const std::string unit = std::to_string(unit_ms);
  if (!Succeeds({"multimon-ng", "-q", "-a", "MORSE_CW", "-d", unit, "-g", unit, "-t", "raw", raw}, decoded))
    return "(multimon-ng failed)";
  std::string text = ReadFile(decoded);
  text.erase(text.find_last_not_of(" \n") + 1);
  return text;
}

TEST(IndependentDecoder, HearsStandardKeyedBeaconTextsWithSlashesAndEqualSignsAtEveryTestedSpeed) {
  struct Case {
    std::string typed;
    std::string heard;  // <AR> is the plus sign's code, which is how multimon-ng writes it
  };
  const Case cases[] = {
      {"dl0abc/b", "DL0ABC/B"},
      {"N0CALL/P = QRV", "N0CALL/P = QRV"},
      {"db0xyz/r = jo62qm <AR>", "DB0XYZ/R = JO62QM +"},
  };
  for (const int unit_ms : {55, 70, 80, 110}) {
    for (const Case& c : cases) {
      const std::vector<std::uint8_t> image = testsupport::BuildWaveImage(
          c.typed, {.unit_ms = unit_ms, .keying = synthesis::KeyingShape::Standard,
                    .characters = synthesis::CharacterSet::WithPunctuation});
      EXPECT_EQ(Decode(image, unit_ms), c.heard) << c.typed << " at " << unit_ms << " ms";
    }
  }
}

}  // namespace
