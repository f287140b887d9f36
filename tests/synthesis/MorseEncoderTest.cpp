/*
 * Checks the path from typed UTF-8 to Morse elements and back: characters to element strings,
 * whole texts with and without punctuation, the report of what will not sound, and decoding.
 * Expected codes are spelled in dots and dashes and translated to the encoder's symbols inside the
 * tests, where "1" is a dot, "3" a dash, "0" the gap that closes a letter and "4" a space. Tables
 * of cases drive nearly all the checks, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <numeric>
#include <string>
#include <vector>

#include "synthesis/MessageText.h"
#include "synthesis/MorseEncoder.h"

namespace {

// Encodes each character by itself, so brackets never join letters into a prosign. That makes it
// the reference for EncodeText with letters and digits only.
std::string Elements(std::string_view text) {
  std::string elements;
  for (const char character : text) elements += synthesis::EncodeCharacter(character);
  return elements;
}

// Adds up a length in units: 2 for a dot, 4 for a dash, 3 for a letter gap, 5 for a space. "SOS"
// is 111033301110, so six dots, three dashes and three gaps give 12 + 12 + 9 = 33. An unknown
// symbol counts 0.
int Units(std::string_view elements) {
  return std::accumulate(elements.begin(), elements.end(), 0, [](int units, char symbol) {
    return units + (symbol == '1' ? 2 : symbol == '3' ? 4 : symbol == '0' ? 3 : symbol == '4' ? 5 : 0);
  });
}

struct Letter {
  char character;
  std::string_view morse;  // as printed in the ITU table, "." and "-"
  // Includes the closing letter gap: 'a' is 2 + 4 + 3 = 9.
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
    // toupper is defined only for unsigned char values and EOF, hence the inner cast. Digits come
    // back unchanged and are simply checked twice.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter.character)));
    EXPECT_EQ(synthesis::EncodeCharacter(letter.character), expected) << letter.character;
    EXPECT_EQ(synthesis::EncodeCharacter(upper), expected) << upper;
    EXPECT_EQ(Units(expected), letter.units) << letter.character;
  }
  EXPECT_EQ(synthesis::EncodeCharacter(' '), "4");
}

TEST(MorseEncoder, EveryOtherByteAndNoCharacterAtAllEncodeToNothing) {
  const std::string known = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  // The counter is an int because a char could not reach 256 and the loop would not end. The zero
  // byte is covered too, since `known` does not contain it.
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
  // Characters without a code vanish together with their gap, so "k7?x" and "k7x" are equal. A
  // space beside them stays: "\xC4\xE9 t" leaves 4, 3 and 0, which is 5 + 4 + 3 = 12 units.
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

using synthesis::CharacterSet;
using synthesis::TextSpan;

struct Sign {
  std::string_view text;
  std::string_view morse;  // as printed in Recommendation ITU-R M.1677-1
};

// Prosigns are taken in either case. Three share a code with a punctuation mark: <AR> with "+",
// <Bt> with "=" and <KN> with "(", so decoding cannot tell these pairs apart.
constexpr Sign kPunctuationAndProsigns[] = {
    {".", ".-.-.-"},  {",", "--..--"},  {":", "---..."},  {"?", "..--.."},  {"'", ".----."},
    {"-", "-....-"},  {"/", "-..-."},   {"(", "-.--."},   {")", "-.--.-"},  {"\"", ".-..-."},
    {"=", "-...-"},   {"+", ".-.-."},   {"@", ".--.-."},  {"<AR>", ".-.-."}, {"<as>", ".-..."},
    {"<Bt>", "-...-"}, {"<KN>", "-.--."}, {"<SK>", "...-.-"}, {"<SN>", "...-."},
};

TEST(MorseEncoder, PunctuationAndProsignsAreOneCharacterEachOnlyWhenAsked) {
  for (const Sign& sign : kPunctuationAndProsigns) {
    std::string expected;
    for (const char mark : sign.morse) expected += mark == '.' ? '1' : '3';
    // Only one gap, at the very end, makes a prosign one character: <AR> is 131310, whereas the
    // letters A and R would be 130 and 1310.
    expected += '0';
    EXPECT_EQ(synthesis::EncodeText(sign.text, CharacterSet::WithPunctuation), expected) << sign.text;
    EXPECT_TRUE(synthesis::SkippedCharacters(sign.text, CharacterSet::WithPunctuation).empty()) << sign.text;
    // Without punctuation every character is encoded on its own, as it always was: a prosign's letters sound.
    EXPECT_EQ(synthesis::EncodeText(sign.text, CharacterSet::LettersAndDigits), Elements(sign.text)) << sign.text;
  }
}

TEST(MorseEncoder, WhatWillNotSoundIsFoundAndWhatSoundsIsShown) {
  struct Case {
    std::string_view text;
    CharacterSet set;
    // Each span is a start and a length in bytes: the slash of "dl0abc/b" is {6, 1}, the unknown
    // prosign in "a<XY>b" is {1, 4}.
    std::vector<TextSpan> skipped;
    std::string_view sounding;
  };
  const auto letters = CharacterSet::LettersAndDigits;
  const auto punctuation = CharacterSet::WithPunctuation;
  // Brackets are reported singly unless they enclose an unbroken run of letters or digits. In
  // "<<SK>>" only the outer pair is skipped, at 0 and 5, and the inner prosign still sounds.
  const Case cases[] = {
      {"dl0abc/b", letters, {{6, 1}}, "dl0abcb"},
      {"dl0abc/b", punctuation, {}, "dl0abc/b"},
      {"<AR>", letters, {{0, 1}, {3, 1}}, "AR"},
      {"qrv <ar>", punctuation, {}, "qrv <ar>"},
      {"a<XY>b", punctuation, {{1, 4}}, "ab"},  // no prosign: reported whole, not sent as X and Y
      {"<k9>", punctuation, {{0, 4}}, ""},
      {"<AR", punctuation, {{0, 1}}, "AR"},  // no closing bracket: plain letters
      {"<A R>", punctuation, {{0, 1}, {4, 1}}, "A R"},
      {"<>", punctuation, {{0, 1}, {1, 1}}, ""},
      {"<<SK>>", punctuation, {{0, 1}, {5, 1}}, "<SK>"},
      {"k\x1a\xe4#&;!", punctuation, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, "k"},
      {"", punctuation, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(synthesis::SkippedCharacters(c.text, c.set), c.skipped) << c.text;
    EXPECT_EQ(synthesis::SoundingText(c.text, c.set), c.sounding) << c.text;
    // What sounds is all the encoder sends.
    EXPECT_EQ(synthesis::EncodeText(c.text, c.set), synthesis::EncodeText(c.sounding, c.set)) << c.text;
  }
}

// Decoded text is lower case. A prosign with a punctuation twin comes back as that mark, the
// others in brackets, so the spelling may change but encoding it again must give the same
// elements. Spaces are kept one for one, even at the ends.
TEST(MorseEncoder, DecodingTheElementsGivesBackWhatWasSentWithProsignsAsTheirTwins) {
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"cq de dl0abc/p", "cq de dl0abc/p"}, {"QRV? 73.", "qrv? 73."}, {"<ar> <bt> <kn>", "+ = ("},
      {"<sk><as><sn>", "<sk><as><sn>"},     {"  e  ", "  e  "},       {"", ""},
  };
  for (const auto& c : cases) {
    const std::string elements = synthesis::EncodeText(c.text, synthesis::CharacterSet::WithPunctuation);
    const std::string decoded = synthesis::DecodeElements(elements);
    EXPECT_EQ(decoded, c.decoded) << c.text;
    EXPECT_EQ(synthesis::EncodeText(decoded, synthesis::CharacterSet::WithPunctuation), elements) << c.text;
  }
  // Elements that cannot be read leave a visible marker instead of being dropped.
  EXPECT_EQ(synthesis::DecodeElements("1313"), "<?>") << "elements with no letter gap to close them";
  EXPECT_EQ(synthesis::DecodeElements("3333330"), "<?>") << "a code of no character";
}

TEST(MessageText, Utf8BecomesOneByteACharacterAndUnrepresentableCharactersAByteWithNoCode) {
  struct Case {
    std::string_view utf8;
    std::string_view bytes;
    // Runs parallel to `bytes`, one entry for each byte, holding the character as typed or U+FFFD
    // for input that is not UTF-8.
    std::vector<std::string> characters;
  };
  // Each invalid byte counts as a character of its own, so the three bytes of the surrogate give
  // three entries. Literals are split before a "1" because a hex escape would otherwise swallow
  // the digit.
  const Case cases[] = {
      {"dl/b", "dl/b", {"d", "l", "/", "b"}},
      {"\xC3\xA4\xC3\x9F", "\xE4\xDF", {"\xC3\xA4", "\xC3\x9F"}},                     // ä ß: Latin-1
      {"\xE2\x82\xAC" "1", "\x1a" "1", {"\xE2\x82\xAC", "1"}},                              // €
      {"\xF0\x9F\x93\xBB", "\x1a", {"\xF0\x9F\x93\xBB"}},                            // one character, four bytes
      {"\xFFk", "\x1a" "k", {"\xEF\xBF\xBD", "k"}},                                     // not UTF-8
      {"\xC3", "\x1a", {"\xEF\xBF\xBD"}},                                              // cut short
      {"\xC0\xAF", "\x1a\x1a", {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}},                     // an overlong "/"
      {"\xED\xA0\x80", "\x1a\x1a\x1a", {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}},  // a surrogate
  };
  for (const Case& c : cases) {
    const synthesis::MessageText text = synthesis::FromUtf8(c.utf8);
    EXPECT_EQ(text.bytes, c.bytes) << c.utf8;
    EXPECT_EQ(text.characters, c.characters) << c.utf8;
  }
  EXPECT_EQ(synthesis::EncodeCharacter(synthesis::kUnrepresentable, CharacterSet::WithPunctuation), "");
}

// Names come from the typed characters, not the bytes, since a euro sign's byte no longer tells
// what it was. Order is that of first appearance: "/" and the euro sign occur twice but are listed
// once. With punctuation on, <XY> is listed whole, while "/", "=" and <AR> sound and drop out.
TEST(MessageText, TheSkippedCharactersAreNamedOnceEachAsTyped) {
  const synthesis::MessageText text = synthesis::FromUtf8("dl0abc/b \xC3\xA4\xE2\x82\xAC/\xE2\x82\xAC <XY> = <AR>");
  EXPECT_EQ(synthesis::SkippedCharacterList(text, CharacterSet::LettersAndDigits),
            "/ \xC3\xA4 \xE2\x82\xAC < > =");
  EXPECT_EQ(synthesis::SkippedCharacterList(text, CharacterSet::WithPunctuation), "\xC3\xA4 \xE2\x82\xAC <XY>");
  EXPECT_EQ(synthesis::SkippedCharacterList(synthesis::FromUtf8("cq de dl0abc"), CharacterSet::LettersAndDigits), "");
}

}  // namespace
