#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace synthesis {

// The length of the well-formed UTF-8 sequence at the start of `text`, with its code point in `code_point`, or 0 if
// there is none: a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a code point beyond
// U+10FFFF. For every reader of outside text that must tell UTF-8 from other bytes.
std::size_t Utf8SequenceAt(std::string_view text, char32_t& code_point);

// Where the first byte of `text` that is not part of well-formed UTF-8 lies; none when all of it is.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);

}  // namespace synthesis
