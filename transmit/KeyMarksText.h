#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/Sound.h"

namespace transmit {

// A key line's keying as the send request of RigProtocol.h carries it: the first key-down's instant on the
// monotonic clock, and the marks.
struct KeyMarksText {
  std::chrono::steady_clock::time_point first_key_down_at;
  std::vector<synthesis::KeyMark> marks;
};

// "<instant in nanoseconds> <frame> <frame> ...", the marks down and up in turn.
std::string FormatKeyMarks(const KeyMarksText& keying);

// The same read back; throws std::invalid_argument, naming what is wrong, for anything else (the order of the marks
// is the key line's to check).
KeyMarksText ParseKeyMarks(std::string_view text);

}  // namespace transmit
