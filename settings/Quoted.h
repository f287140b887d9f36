#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace settings {

// The longest value a message quotes whole; a line on a terminal or in the journal stays readable.
inline constexpr std::size_t kLongestQuotedBytes = 120;

// `value` in double quotes, as every message that names an input quotes it. A longer value than
// kLongestQuotedBytes is cut between characters, and the message says how much was left out:
// "AAAA…AAAA…" (99880 more bytes).
std::string Quoted(std::string_view value);

// The same without the quotes, for a value that needs none (a number): 9999…9999… (99880 more bytes).
std::string Shortened(std::string_view value);

}  // namespace settings
