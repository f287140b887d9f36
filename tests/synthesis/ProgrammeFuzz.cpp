// Feeds arbitrary bytes to the programme parser as a written programme, checking that it either refuses them with a
// ProgrammeError or reads a programme whose written form reads back as the same programme, and whose messages
// (those without live fields) give a sound whose frame count is what its pieces would hold.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool HasFields(const synthesis::Message& message) {
  for (const synthesis::Part& part : message.parts) {
    if (std::holds_alternative<synthesis::UtcField>(part) || std::holds_alternative<synthesis::FileField>(part))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view written(reinterpret_cast<const char*>(data), size);
  synthesis::Programme programme;
  try {
    programme = synthesis::ParseProgramme(written);
  } catch (const synthesis::ProgrammeError&) {
    return 0;
  }
  Check(!programme.messages.empty(), "a programme without messages");
  Check(synthesis::ParseProgramme(synthesis::WrittenForm(programme)) == programme, "the written form read back otherwise");
  for (const synthesis::Message& message : programme.messages) {
    if (HasFields(message)) continue;
    try {
      const synthesis::ProgrammeSound sound(message, {80, 850, 30000, 0});
      Check(sound.FrameCount() >= 0, "a negative frame count");
      Check(sound.ImageByteCount() == synthesis::kWaveHeaderSize + 4 * static_cast<std::uint64_t>(sound.FrameCount()),
            "the image's size is not its frames'");
    } catch (const synthesis::ProgrammeError&) {
      // Beyond what a WAVE header can give the size of.
    }
  }
  return 0;
}
