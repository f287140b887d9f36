/*
 * Decodes one UTF-8 sequence at a time, and checks a whole text by stepping from each well-formed
 * sequence to the next until one is refused.
 */
#include "synthesis/Utf8.h"

#include <cstdint>

namespace synthesis {

std::size_t Utf8SequenceAt(std::string_view text, char32_t& code_point) {
  if (text.empty()) return 0;
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) length = 1, code_point = lead;
  else if (lead >= 0xC2 && lead <= 0xDF) length = 2, code_point = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code_point = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code_point = lead & 0x07;
  else return 0;
  if (length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (byte(i) & 0x3F);
  }
  // The smallest code point each length may hold, which refuses overlong forms: E0 80 80 decodes
  // to 0, below the 0x800 of three bytes.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kSmallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

std::optional<std::size_t> FirstInvalidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = 0;
    // The rest is never empty here, so 0 can only mean a refused sequence.
    const std::size_t length = Utf8SequenceAt(text.substr(at), code_point);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

}  // namespace synthesis
