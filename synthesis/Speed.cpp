#include "synthesis/Speed.h"

#include <cmath>

#include "synthesis/MorseEncoder.h"

namespace synthesis {

// Counted from the tables the sound is rendered from, so that the count cannot drift from the sound. A segment's
// extra frames are a standard edge moved from a silence to its tone, and add up to nothing over an element.
// Classic: P 12 units of elements + 3 of letter gap, A 6 + 3, R 8 + 3, I 4 + 3, S 6 + 3, the space 5: 56.
// Standard: the letter gap makes 3 units of the element's own 1, the word gap 7 of the letter gap's 3: 50.
std::int32_t ParisUnits(KeyingShape keying) {
  return static_cast<std::int32_t>(UnitsOf(EncodeText("PARIS ", CharacterSet::LettersAndDigits), keying));
}

std::int64_t UnitsOf(std::string_view elements, KeyingShape keying) {
  std::int64_t units = 0;
  for (const char symbol : elements) {
    for (const Segment& segment : ElementSegments(keying, symbol)) units += segment.units - segment.less_units;
  }
  return units;
}

double WordsPerMinute(std::int32_t unit_ms, KeyingShape keying) {
  return 60'000.0 / (static_cast<double>(ParisUnits(keying)) * unit_ms);
}

std::string SpeedText(std::int32_t unit_ms, KeyingShape keying) {
  const double wpm = WordsPerMinute(unit_ms, keying);
  std::string text = std::to_string(unit_ms) + " ms per unit, about " + std::to_string(std::lround(wpm)) + " wpm";
  if (wpm > kUsAutomaticIdentificationLimit_wpm)
    text += ", above the " + std::to_string(kUsAutomaticIdentificationLimit_wpm) +
            " wpm that US rules allow for an automatic identification (47 CFR 97.119(b)(1))";
  return text;
}

}  // namespace synthesis
