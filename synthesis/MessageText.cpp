/*
 * Decodes UTF-8 into one byte per character for the encoder, then names what it skips. Both
 * vectors grow in step, so a span found in the bytes also indexes the names.
 */
#include "synthesis/MessageText.h"

#include <algorithm>

#include "synthesis/Utf8.h"

namespace synthesis {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

MessageText FromUtf8(std::string_view utf8) {
  MessageText text;
  while (!utf8.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(utf8, codePoint);
    if (length == 0) {
      text.bytes += kUnrepresentable;
      text.characters.emplace_back(kReplacementCharacter);
      // Dropping a single byte lets decoding resume at the next one and keeps the loop finite.
      utf8.remove_prefix(1);
      continue;
    }
    // "ä" (C3 A4) becomes the one byte E4, while its name keeps both bytes.
    text.bytes += codePoint <= 0xFF ? static_cast<char>(codePoint) : kUnrepresentable;
    text.characters.emplace_back(utf8.substr(0, length));
    utf8.remove_prefix(length);
  }
  return text;
}

std::string SkippedCharacterList(const MessageText& text, CharacterSet set) {
  std::vector<std::string> names;
  for (const TextSpan& span : SkippedCharacters(text.bytes, set)) {
    std::string name;
    for (std::size_t i = span.first; i < span.first + span.length; ++i) name += text.characters[i];
    // Names compare by exact spelling, so <XY> and <xy> are both listed.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
  return list;
}

}  // namespace synthesis
