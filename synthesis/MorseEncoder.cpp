#include "synthesis/MorseEncoder.h"

#include <algorithm>
#include <array>
#include <utility>

namespace synthesis {
namespace {

// International Morse code, "1" for a dot and "3" for a dash, each letter and digit closed by the letter gap "0".
// The space is the word gap "4" alone.
constexpr std::array<std::pair<char, std::string_view>, 37> kCodes{{
    {' ', "4"},      {'a', "130"},    {'b', "31110"},  {'c', "31310"},  {'d', "3110"},   {'e', "10"},
    {'f', "11310"},  {'g', "3310"},   {'h', "11110"},  {'i', "110"},    {'j', "13330"},  {'k', "3130"},
    {'l', "13110"},  {'m', "330"},    {'n', "310"},    {'o', "3330"},   {'p', "13310"},  {'q', "33130"},
    {'r', "1310"},   {'s', "1110"},   {'t', "30"},     {'u', "1130"},   {'v', "11130"},  {'w', "1330"},
    {'x', "31130"},  {'y', "31330"},  {'z', "33110"},  {'1', "133330"}, {'2', "113330"}, {'3', "111330"},
    {'4', "111130"}, {'5', "111110"}, {'6', "311110"}, {'7', "331110"}, {'8', "333110"}, {'9', "333310"},
    {'0', "333330"},
}};

constexpr bool KeysAreUnique() {
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    for (std::size_t k = i + 1; k < kCodes.size(); ++k)
      if (kCodes[i].first == kCodes[k].first) return false;
  return true;
}
static_assert(KeysAreUnique(), "a duplicate key would silently shadow a later entry");

// Only ASCII letters are lowered: bytes above 127 belong to the code page and stay as they are.
constexpr char LowerAscii(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

}  // namespace

std::string_view EncodeCharacter(std::optional<char> character) {
  if (!character) return {};
  const char key = LowerAscii(*character);
  const auto entry = std::find_if(kCodes.begin(), kCodes.end(), [key](const auto& code) { return code.first == key; });
  return entry == kCodes.end() ? std::string_view{} : entry->second;
}

}  // namespace synthesis
