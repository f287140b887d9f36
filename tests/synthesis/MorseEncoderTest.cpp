#include <gtest/gtest.h>

#include <cctype>
#include <numeric>
#include <string>

#include "synthesis/MorseEncoder.h"

namespace {

std::string Elements(std::string_view text) {
  std::string elements;
  for (const char character : text) elements += synthesis::EncodeCharacter(character);
  return elements;
}

int Units(std::string_view elements) {
  return std::accumulate(elements.begin(), elements.end(), 0, [](int units, char symbol) {
    return units + (symbol == '1' ? 2 : symbol == '3' ? 4 : symbol == '0' ? 3 : symbol == '4' ? 5 : 0);
  });
}

struct Letter {
  char character;
  std::string_view morse;  // as printed in the ITU table, "." and "-"
  int units;
};

// Written in dots and dashes, so that a slip in the encoder's own "1"/"3" table does not simply repeat here.
constexpr Letter kAlphabet[] = {
    {'a', ".-", 9},      {'b', "-...", 13},   {'c', "-.-.", 15},   {'d', "-..", 11},    {'e', ".", 5},
    {'f', "..-.", 13},   {'g', "--.", 13},    {'h', "....", 11},   {'i', "..", 7},      {'j', ".---", 17},
    {'k', "-.-", 13},    {'l', ".-..", 13},   {'m', "--", 11},     {'n', "-.", 9},      {'o', "---", 15},
    {'p', ".--.", 15},   {'q', "--.-", 17},   {'r', ".-.", 11},    {'s', "...", 9},     {'t', "-", 7},
    {'u', "..-", 11},    {'v', "...-", 13},   {'w', ".--", 13},    {'x', "-..-", 15},   {'y', "-.--", 17},
    {'z', "--..", 15},   {'1', ".----", 21},  {'2', "..---", 19},  {'3', "...--", 17},  {'4', "....-", 15},
    {'5', ".....", 13},  {'6', "-....", 15},  {'7', "--...", 17},  {'8', "---..", 19},  {'9', "----.", 21},
    {'0', "-----", 23},
};

TEST(MorseEncoder, LettersAndDigitsAreTheirMorseCodeClosedByALetterGapInEitherCase) {
  for (const Letter& letter : kAlphabet) {
    std::string expected;
    for (const char mark : letter.morse) expected += mark == '.' ? '1' : '3';
    expected += '0';
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter.character)));
    EXPECT_EQ(synthesis::EncodeCharacter(letter.character), expected) << letter.character;
    EXPECT_EQ(synthesis::EncodeCharacter(upper), expected) << upper;
    EXPECT_EQ(Units(expected), letter.units) << letter.character;
  }
  EXPECT_EQ(synthesis::EncodeCharacter(' '), "4");
}

TEST(MorseEncoder, EveryOtherByteAndNoCharacterAtAllEncodeToNothing) {
  const std::string known = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  for (int byte = 0; byte < 256; ++byte) {
    const char character = static_cast<char>(byte);
    if (known.find(character) == std::string::npos) {
      EXPECT_EQ(synthesis::EncodeCharacter(character), "") << "byte " << byte;
    }
  }
  EXPECT_EQ(synthesis::EncodeCharacter(std::nullopt), "");
}

TEST(MorseEncoder, Messages) {
  struct Case {
    std::string_view text;
    std::string_view elements;
    int units;
  };
  const Case cases[] = {
      {"SOS", "111033301110", 33},
      {"sos", "111033301110", 33},
      {"e e", "10410", 15},
      {"k7?x", "3130331110" "31130", 45},
      {"k7x", "3130331110" "31130", 45},
      {".,/-?", "", 0},
      {"", "", 0},
      {"\xC4\xE9 t", "430", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Elements(c.text), c.elements) << c.text;
    EXPECT_EQ(Units(Elements(c.text)), c.units) << c.text;
  }
}

}  // namespace
