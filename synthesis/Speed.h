#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "synthesis/Keying.h"

namespace synthesis {

// Words per minute by the PARIS method: a word is as long as "PARIS " in the keying used, its gap to the next word
// included. That is 50 units in the standard keying; the classic keying's wider gaps make it 56 (see ParisUnits).
std::int32_t ParisUnits(KeyingShape keying);
// The units an element string lasts in a keying, its closing gap included.
std::int64_t UnitsOf(std::string_view elements, KeyingShape keying);
double WordsPerMinute(std::int32_t unit_ms, KeyingShape keying);

// The fastest an automatic CW identification may be sent under US rules, 47 CFR 97.119(b)(1).
inline constexpr int kUsAutomaticIdentificationLimit_wpm = 20;

// "80 ms per unit, about 15 wpm"; above the US limit it says so and names the rule.
std::string SpeedText(std::int32_t unit_ms, KeyingShape keying);

}  // namespace synthesis
