/*
 * Turns recorded sound back into text in steps: bytes are joined into samples, one channel's
 * samples are cut into runs of tone and silence by their peak level, and the lengths of those runs
 * are read as dots, dashes and gaps. Each step takes the result of the one before. Lengths are
 * counted in frames throughout, so the unit and the pause must be given in frames too.
 */
#include "tests/support/KeyingDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>

namespace testsupport {
namespace {

// Written out here rather than taken from the encoder, so that a wrong code there shows up as a wrong letter.
const std::map<std::string_view, char>& LettersByPattern() {
  static const std::map<std::string_view, char> letters{
      {".-", 'A'},    {"-...", 'B'},  {"-.-.", 'C'},  {"-..", 'D'},   {".", 'E'},     {"..-.", 'F'},
      {"--.", 'G'},   {"....", 'H'},  {"..", 'I'},    {".---", 'J'},  {"-.-", 'K'},   {".-..", 'L'},
      {"--", 'M'},    {"-.", 'N'},    {"---", 'O'},   {".--.", 'P'},  {"--.-", 'Q'},  {".-.", 'R'},
      {"...", 'S'},   {"-", 'T'},     {"..-", 'U'},   {"...-", 'V'},  {".--", 'W'},   {"-..-", 'X'},
      {"-.--", 'Y'},  {"--..", 'Z'},  {".----", '1'}, {"..---", '2'}, {"...--", '3'}, {"....-", '4'},
      {".....", '5'}, {"-....", '6'}, {"--...", '7'}, {"---..", '8'}, {"----.", '9'}, {"-----", '0'},
  };
  return letters;
}

char Letter(const std::string& pattern) {
  const auto& letters = LettersByPattern();
  const auto letter = letters.find(pattern);
  return letter == letters.end() ? '*' : letter->second;
}

}  // namespace

std::vector<std::int16_t> SamplesFromBytes(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The low byte comes first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 through the cast.
    // An odd byte at the end has no partner and is left out by the halved size above.
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return samples;
}

std::vector<KeyingRun> FindKeyingRuns(std::span<const std::int16_t> samples, const EnvelopeOptions& options) {
  std::vector<KeyingRun> runs;
  const std::size_t frameCount = samples.size() / options.channel_count;
  for (std::size_t first = 0; first < frameCount; first += options.window_frames) {
    const std::size_t end = std::min(first + options.window_frames, frameCount);
    int peak = 0;
    for (std::size_t frame = first; frame < end; ++frame) {
      peak = std::max(peak, std::abs(int{samples[frame * options.channel_count + options.channel]}));
    }
    const bool tone = peak > options.threshold;
    // A window of the same kind as the last run lengthens that run, so neighbouring runs differ in
    // kind. A run therefore begins on a multiple of window_frames, not at the exact frame where
    // the sound changes.
    if (runs.empty() || runs.back().tone != tone) {
      runs.push_back({tone, first, 0});
    }
    runs.back().frame_count += end - first;
  }
  return runs;
}

std::vector<Transmission> DecodeTransmissions(std::span<const KeyingRun> runs, std::size_t unit_frames,
                                              std::size_t pause_frames) {
  std::vector<Transmission> transmissions;
  std::string pattern;  // the dots and dashes of the letter being read
  bool inTransmission = false;
  bool spaceDue = false;  // a word gap is written only once another letter follows it
  const auto endLetter = [&] {
    // back() needs a transmission to exist, so this is called only while one is open.
    if (!pattern.empty()) transmissions.back().text += Letter(pattern);
    pattern.clear();
  };

  for (const KeyingRun& run : runs) {
    if (run.tone) {
      if (!inTransmission) {
        transmissions.push_back({"", run.first_frame, 0});
        inTransmission = true;
      }
      if (spaceDue) transmissions.back().text += ' ';
      spaceDue = false;
      pattern += run.frame_count < 2 * unit_frames ? '.' : '-';
      transmissions.back().end_frame = run.EndFrame();
    } else if (inTransmission) {
      // The longest silence is tested first. With a unit of 100 frames and no pause given, 600
      // frames end a word, 200 end a letter, and 199 leave the pattern open for its next element.
      if (run.frame_count >= pause_frames) {
        endLetter();
        inTransmission = false;
        spaceDue = false;
      } else if (run.frame_count >= 6 * unit_frames) {
        endLetter();
        spaceDue = true;
      } else if (run.frame_count >= 2 * unit_frames) {
        endLetter();
      }
    }
  }
  // A recording may end without a silence long enough to close its last letter.
  if (inTransmission) endLetter();
  return transmissions;
}

// With the default pause, the largest std::size_t, no real silence splits the text, so the first
// transmission holds all of it.
std::string DecodeMorse(std::span<const KeyingRun> runs, std::size_t unit_frames) {
  const std::vector<Transmission> transmissions = DecodeTransmissions(runs, unit_frames);
  return transmissions.empty() ? std::string() : transmissions.front().text;
}

}  // namespace testsupport
