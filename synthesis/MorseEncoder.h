#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synthesis {

// The characters that sound. LettersAndDigits: the 26 ASCII letters, the ten digits and the space.
// WithPunctuation adds the punctuation of Recommendation ITU-R M.1677-1 (. , : ? ' - / ( ) " = + @) and the
// prosigns written as letters in angle brackets (<AR>, <AS>, <BT>, <KN>, <SK>, <SN>), each sent as one character.
enum class CharacterSet { LettersAndDigits, WithPunctuation };

// The byte a message carries for a character it cannot hold in one byte; no character set codes it.
inline constexpr char kUnrepresentable = '\x1a';

// The code one message character adds to the element string: "1" a dot, "3" a dash, "0" the letter gap that
// closes every letter, digit and punctuation mark, "4" a word gap (from a space only). Letters are lowered
// ASCII-only first; a character with no code, and no character at all (the text became shorter while it was
// read), add nothing. Prosigns span several characters: EncodeText knows them.
std::string_view EncodeCharacter(std::optional<char> character,
                                 CharacterSet set = CharacterSet::LettersAndDigits);

// The element string of a whole text, one byte per character.
std::string EncodeText(std::string_view text, CharacterSet set);

// A stretch of a text, in bytes (one per character).
struct TextSpan {
  std::size_t first;
  std::size_t length;

  bool operator==(const TextSpan&) const = default;
};

// The characters of `text` that add nothing to its element string, in order: one span per character, or one for
// a whole "<...>" of letters and digits that is no prosign, which is reported rather than sent as letters.
std::vector<TextSpan> SkippedCharacters(std::string_view text, CharacterSet set);

// The characters an element string sends, one for each code closed by a letter gap and a space for each word gap,
// in lower case: a prosign's code as the punctuation mark that shares it (<AR> as "+", <BT> as "=", <KN> as "("),
// else as its letters in angle brackets ("<sk>"); a code of no character as "<?>". Encoding the result gives the
// elements back.
std::string DecodeElements(std::string_view elements);

// The text as it sounds: the characters and prosigns that sound, as typed (all ASCII), the others left out.
std::string SoundingText(std::string_view text, CharacterSet set);

}  // namespace synthesis
