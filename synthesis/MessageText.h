#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/MorseEncoder.h"

namespace synthesis {

// A message as the encoder reads it, one byte per character, beside each character's own UTF-8 to name it by.
struct MessageText {
  std::string bytes;
  std::vector<std::string> characters;
};

// Takes UTF-8 text (a command line, a window's text) one character at a time: U+0000 to U+00FF become their
// Latin-1 byte, every other character becomes kUnrepresentable, and so does each byte that is not UTF-8 (named
// U+FFFD). None of these bytes has a code of its own, so nothing is sent in a character's place.
MessageText FromUtf8(std::string_view utf8);

// The characters that will not sound, each named once in order of first appearance and separated by spaces
// ("/ ä <XY>"); empty when everything sounds.
std::string SkippedCharacterList(const MessageText& text, CharacterSet set);

}  // namespace synthesis
