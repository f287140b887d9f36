#include "synthesis/MessageText.h"

#include <algorithm>
#include <cstdint>

namespace synthesis {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or 0 if there is none
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t SequenceAt(std::string_view text, char32_t& codePoint) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) length = 1, codePoint = lead;
  else if (lead >= 0xC2 && lead <= 0xDF) length = 2, codePoint = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, codePoint = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, codePoint = lead & 0x07;
  else return 0;
  if (length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

MessageText FromUtf8(std::string_view utf8) {
  MessageText text;
  while (!utf8.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = SequenceAt(utf8, codePoint);
    if (length == 0) {
      text.bytes += kUnrepresentable;
      text.characters.emplace_back(kReplacementCharacter);
      utf8.remove_prefix(1);
      continue;
    }
    text.bytes += codePoint <= 0xFF ? static_cast<char>(codePoint) : kUnrepresentable;
    text.characters.emplace_back(utf8.substr(0, length));
    utf8.remove_prefix(length);
  }
  return text;
}

std::optional<std::size_t> FirstInvalidUtf8(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t codePoint = 0;
    const std::size_t length = SequenceAt(utf8.substr(at), codePoint);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::string SkippedCharacterList(const MessageText& text, CharacterSet set) {
  std::vector<std::string> names;
  for (const TextSpan& span : SkippedCharacters(text.bytes, set)) {
    std::string name;
    for (std::size_t i = span.first; i < span.first + span.length; ++i) name += text.characters[i];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
  return list;
}

}  // namespace synthesis
