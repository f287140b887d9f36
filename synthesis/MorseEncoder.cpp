#include "synthesis/MorseEncoder.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace synthesis {
namespace {

using Code = std::pair<char, std::string_view>;

// International Morse code, "1" for a dot and "3" for a dash, each letter and digit closed by the letter gap "0".
// The space is the word gap "4" alone.
constexpr std::array<Code, 37> kLetterCodes{{
    {' ', "4"},      {'a', "130"},    {'b', "31110"},  {'c', "31310"},  {'d', "3110"},   {'e', "10"},
    {'f', "11310"},  {'g', "3310"},   {'h', "11110"},  {'i', "110"},    {'j', "13330"},  {'k', "3130"},
    {'l', "13110"},  {'m', "330"},    {'n', "310"},    {'o', "3330"},   {'p', "13310"},  {'q', "33130"},
    {'r', "1310"},   {'s', "1110"},   {'t', "30"},     {'u', "1130"},   {'v', "11130"},  {'w', "1330"},
    {'x', "31130"},  {'y', "31330"},  {'z', "33110"},  {'1', "133330"}, {'2', "113330"}, {'3', "111330"},
    {'4', "111130"}, {'5', "111110"}, {'6', "311110"}, {'7', "331110"}, {'8', "333110"}, {'9', "333310"},
    {'0', "333330"},
}};

// The punctuation marks of Recommendation ITU-R M.1677-1, closed by the letter gap like a letter.
constexpr std::array<Code, 13> kPunctuationCodes{{
    {'.', "1313130"}, {',', "3311330"}, {':', "3331110"}, {'?', "1133110"}, {'\'', "1333310"},
    {'-', "3111130"}, {'/', "311310"},  {'(', "313310"},  {')', "3133130"}, {'"', "1311310"},
    {'=', "311130"},  {'+', "131310"},  {'@', "1331310"},
}};

// Prosigns: the letters run together with no letter gap inside, one letter gap after.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kProsignCodes{{
    {"ar", "131310"}, {"as", "131110"}, {"bt", "311130"}, {"kn", "313310"}, {"sk", "1113130"}, {"sn", "111310"},
}};

template <typename Key, std::size_t N>
constexpr bool KeysAreUnique(const std::array<std::pair<Key, std::string_view>, N>& codes) {
  for (std::size_t i = 0; i < codes.size(); ++i)
    for (std::size_t k = i + 1; k < codes.size(); ++k)
      if (codes[i].first == codes[k].first) return false;
  return true;
}
// The letters and the punctuation are looked up one after the other: together they must not repeat a key either.
constexpr bool LettersAndPunctuationAreApart() {
  for (const Code& letter : kLetterCodes)
    for (const Code& mark : kPunctuationCodes)
      if (letter.first == mark.first) return false;
  return true;
}
static_assert(KeysAreUnique(kLetterCodes) && KeysAreUnique(kPunctuationCodes) && KeysAreUnique(kProsignCodes) &&
                  LettersAndPunctuationAreApart(),
              "a duplicate key would silently shadow a later entry");

// Only ASCII letters are lowered: bytes above 127 belong to the code page and stay as they are.
constexpr char LowerAscii(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

constexpr bool IsAsciiLetterOrDigit(char character) {
  const char lower = LowerAscii(character);
  return (lower >= 'a' && lower <= 'z') || (character >= '0' && character <= '9');
}

template <typename Key, std::size_t N>
std::string_view Find(const std::array<std::pair<Key, std::string_view>, N>& codes, const Key& key) {
  const auto entry = std::find_if(codes.begin(), codes.end(), [&key](const auto& code) { return code.first == key; });
  return entry == codes.end() ? std::string_view{} : entry->second;
}

// One character, or a whole prosign, and the code it adds (empty when it does not sound).
struct Token {
  TextSpan span;
  std::string_view code;
};

// A prosign is an angle bracket, letters or digits, and a closing bracket; only WithPunctuation reads them. Text
// of that form that is no prosign is one token with no code: sending its letters would be guessing.
std::vector<Token> Tokenize(std::string_view text, CharacterSet set) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < text.size();) {
    if (set == CharacterSet::WithPunctuation && text[i] == '<') {
      std::size_t end = i + 1;
      while (end < text.size() && IsAsciiLetterOrDigit(text[end])) ++end;
      if (end > i + 1 && end < text.size() && text[end] == '>') {
        std::string letters(text.substr(i + 1, end - i - 1));
        std::transform(letters.begin(), letters.end(), letters.begin(), LowerAscii);
        tokens.push_back({{i, end + 1 - i}, Find(kProsignCodes, std::string_view(letters))});
        i = end + 1;
        continue;
      }
    }
    tokens.push_back({{i, 1}, EncodeCharacter(text[i], set)});
    ++i;
  }
  return tokens;
}

}  // namespace

std::string_view EncodeCharacter(std::optional<char> character, CharacterSet set) {
  if (!character) return {};
  const char key = LowerAscii(*character);
  const std::string_view letter = Find(kLetterCodes, key);
  if (!letter.empty() || set == CharacterSet::LettersAndDigits) return letter;
  return Find(kPunctuationCodes, key);
}

std::string EncodeText(std::string_view text, CharacterSet set) {
  std::string elements;
  for (const Token& token : Tokenize(text, set)) elements += token.code;
  return elements;
}

std::string DecodeElements(std::string_view elements) {
  const auto characterOf = [](std::string_view code) -> std::string {
    for (const std::span<const Code> table :
         {std::span<const Code>(kLetterCodes), std::span<const Code>(kPunctuationCodes)}) {
      const auto entry = std::ranges::find(table, code, &Code::second);
      if (entry != table.end()) return std::string(1, entry->first);
    }
    const auto prosign = std::ranges::find(kProsignCodes, code, &std::pair<std::string_view, std::string_view>::second);
    return prosign != kProsignCodes.end() ? "<" + std::string(prosign->first) + ">" : std::string("<?>");
  };
  std::string text;
  std::size_t start = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i] == '4') {
      text += ' ';
      start = i + 1;
    } else if (elements[i] == '0') {
      text += characterOf(elements.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < elements.size()) text += "<?>";  // elements with no letter gap to close them
  return text;
}

std::vector<TextSpan> SkippedCharacters(std::string_view text, CharacterSet set) {
  std::vector<TextSpan> skipped;
  for (const Token& token : Tokenize(text, set))
    if (token.code.empty()) skipped.push_back(token.span);
  return skipped;
}

std::string SoundingText(std::string_view text, CharacterSet set) {
  std::string sounding;
  for (const Token& token : Tokenize(text, set)) {
    if (token.code.empty()) continue;
    sounding += text.substr(token.span.first, token.span.length);
  }
  return sounding;
}

}  // namespace synthesis
