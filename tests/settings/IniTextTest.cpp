/*
 * Pins down the text rules of the settings format on plain strings, without touching a file.
 * Tables of cases drive one check each for turning text into a number, for finding a value and for
 * setting one. Expected results are complete strings, so a single changed byte anywhere fails a
 * case. The last test joins both directions: what WithValue puts into a text, FindValue must give
 * back in the shape StoredForm describes.
 */
#include "settings/IniText.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace settings::ini {
namespace {

using namespace std::string_literals;

// No case has -1 as its real result, so the fallback cannot be confused with a converted number.
struct IntegerCase {
  std::string text;
  int expected;  // -1 stands for the fallback
};

// Shortened because some texts are thousands of characters long.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.text.substr(0, 24) << '"'; }

class ToIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ToIntegerTest, ConvertsOrFallsBack) {
  EXPECT_EQ(ToInteger(GetParam().text, -1), GetParam().expected) << "text: \"" << GetParam().text << '"';
}

// Hexadecimal starts with $, x or 0x. A sign may stand before $ and x but not before 0x, and 0x
// allows no blank before it either. Spaces may only lead, and a tab is not accepted. The sign
// counts in the range check: $80000000 is 2147483648, one more than INT_MAX, yet -$80000000 is
// exactly INT_MIN. Overflow depends on the value and not on the digit count, so 5000 zeros before
// 42 still give 42.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToIntegerTest,
    testing::Values(IntegerCase{"850", 850}, IntegerCase{" 12", 12}, IntegerCase{"   7", 7}, IntegerCase{"+5", 5},
                    IntegerCase{"-7", -7}, IntegerCase{"0", 0}, IntegerCase{"007", 7}, IntegerCase{"0x3E8", 1000},
                    IntegerCase{"0X3e8", 1000}, IntegerCase{"$1F", 31}, IntegerCase{"x1F", 31},
                    IntegerCase{"X1f", 31}, IntegerCase{"-$10", -16}, IntegerCase{"+x10", 16},
                    IntegerCase{" $10", 16}, IntegerCase{"2147483647", INT_MAX}, IntegerCase{"-2147483648", INT_MIN},
                    IntegerCase{"$7FFFFFFF", INT_MAX}, IntegerCase{"-$80000000", INT_MIN},
                    // No digits, junk after them, or a blank where only the start may have one.
                    IntegerCase{"", -1}, IntegerCase{" ", -1}, IntegerCase{"abc", -1}, IntegerCase{"12abc", -1},
                    IntegerCase{"12 ", -1}, IntegerCase{"1 2", -1}, IntegerCase{"+", -1}, IntegerCase{"-", -1},
                    IntegerCase{"+-5", -1}, IntegerCase{"- 5", -1}, IntegerCase{"$", -1}, IntegerCase{"x", -1},
                    IntegerCase{"0x", -1}, IntegerCase{"0xG", -1}, IntegerCase{"$1G", -1}, IntegerCase{"1F", -1},
                    IntegerCase{"\t5", -1}, IntegerCase{"1.5", -1}, IntegerCase{"-0x10", -1},
                    IntegerCase{" 0x10", -1}, IntegerCase{"0x-5", -1}, IntegerCase{"0x$5", -1},
                    // Outside 32 bits, in either notation, however many digits.
                    IntegerCase{"2147483648", -1}, IntegerCase{"-2147483649", -1}, IntegerCase{"99999999999", -1},
                    IntegerCase{"$80000000", -1}, IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"0x100000000", -1},
                    IntegerCase{"-$80000001", -1}, IntegerCase{std::string(5000, '9'), -1},
                    IntegerCase{std::string(5000, '0') + "42", 42}));

// An expected nullopt means that the key is absent, which differs from an empty value: "Tone="
// gives "".
struct FindCase {
  std::string name;
  std::string content;
  std::optional<std::string> expected;  // the value of Keyquill/Tone
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindValueTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindValueTest, FindsTheFirstOccurrence) {
  EXPECT_EQ(FindValue(GetParam().content, "Keyquill", "Tone"), GetParam().expected);
}

// A line may end in \n, \r\n or \r, even within one file, and a byte order mark is skipped only at
// the very start. Blanks around a value go first, then one matching pair of quotes, so blanks
// inside quotes survive. A lone quote cannot both open and close, so it stays. A header without
// its bracket opens no section. When a section lacks the key, the search goes on to a later
// section of the same name. Of 5000 characters, 2047 are returned.
INSTANTIATE_TEST_SUITE_P(
    Files, FindValueTest,
    testing::Values(
        FindCase{"Plain", "[Keyquill]\nTone=900\n", "900"},
        FindCase{"NoLineEndAtEnd", "[Keyquill]\nTone=900", "900"},
        FindCase{"Crlf", "[Keyquill]\r\nTone=900\r\nSpeed=60\r\n", "900"},
        FindCase{"CrAlone", "; old Mac\r[Keyquill]\rSpeed=60\rTone=900\rInterval=5\r", "900"},
        FindCase{"CrAloneNoLineEndAtEnd", "[Keyquill]\rTone=900", "900"},
        FindCase{"MixedLineEnds", "[Other]\nA=1\r[Keyquill]\r\nTone=900\rSpeed=1\n", "900"},
        FindCase{"ByteOrderMark", "\xEF\xBB\xBF[Keyquill]\r\nTone=900\r\n", "900"},
        FindCase{"ByteOrderMarkOnlyAtStart", "[Other]\n\xEF\xBB\xBF[Keyquill]\nTone=900\n", std::nullopt},
        FindCase{"OtherCase", "[KEYQUILL]\ntone=900\n", "900"},
        FindCase{"BlanksAround", "  [ Keyquill ]  \n\t Tone \t=  900 \t\r\n", "900"},
        FindCase{"DoubleQuotes", "[Keyquill]\nTone=\" CQ \"\n", " CQ "},
        FindCase{"SingleQuotes", "[Keyquill]\nTone='CQ'\n", "CQ"},
        FindCase{"UnmatchedQuotes", "[Keyquill]\nTone=\"CQ'\n", "\"CQ'"},
        FindCase{"LoneQuote", "[Keyquill]\nTone=\"\n", "\""},
        FindCase{"EmptyValue", "[Keyquill]\nTone=\n", ""},
        FindCase{"EqualsInValue", "[Keyquill]\nTone=a=b\n", "a=b"},
        FindCase{"OtherSection", "[Other]\nTone=1\n[Keyquill]\nSpeed=2\n", std::nullopt},
        FindCase{"KeyBeforeAnyHeader", "Tone=1\n[Keyquill]\n", std::nullopt},
        FindCase{"NoHeaderAtAll", "Tone=1\n", std::nullopt},
        FindCase{"KeyWithoutEquals", "[Keyquill]\nTone\nTone=5\n", "5"},
        FindCase{"Comments", "[Keyquill]\n;Tone=1\n#Tone=2\n  ; Tone=3\nTone=4\n", "4"},
        FindCase{"DuplicateKey", "[Keyquill]\nTone=1\nTone=2\n", "1"},
        FindCase{"SectionTwice", "[Keyquill]\nSpeed=1\n[Other]\nTone=2\n[keyquill]\nTone=3\n", "3"},
        FindCase{"UnclosedHeader", "[Keyquill\nTone=1\n", std::nullopt},
        FindCase{"TextAfterHeader", "[Keyquill] ; main\nTone=1\n", "1"},
        FindCase{"NulBytes", "\0[x]\0\n[Keyquill]\nTone=1\0 2\n"s, "1\0 2"s},
        FindCase{"BinaryJunk", "\xff\xfe\x01[\x80]\n\xc3=\xa9\n[Keyquill]\nTone=\xe9t\xe9\n", "\xe9t\xe9"},
        FindCase{"LongValueCut", "[Keyquill]\nTone=" + std::string(5000, 'a') + "\n", std::string(2047, 'a')},
        FindCase{"HugeLineBefore", std::string(1 << 20, 'z') + "\n[Keyquill]\nTone=7\n", "7"},
        FindCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// The text after the write is given in full, so line ends and untouched lines count as much as the
// new value.
struct WriteCase {
  std::string name;
  std::string before;
  std::string after;  // after setting Keyquill/Tone to 1000
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WithValueTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WithValueTest, ChangesOnlyTheKey) {
  EXPECT_EQ(WithValue(GetParam().before, "Keyquill", "Tone", "1000"), GetParam().after);
}

// An existing key keeps its spelling and the blanks before its value, and loses those after it. A
// new key follows the last key of its section, ahead of trailing comments and empty lines, or the
// header if there is none; a bare "Tone" without an equals sign does not count as a key. If only
// the second [Keyquill] has the key, it is changed there and not added to the first. New lines
// take the file's own line end, and a missing one is supplied first: "A=1" becomes
// "A=1\n[Keyquill]\nTone=1000\n".
INSTANTIATE_TEST_SUITE_P(
    Files, WithValueTest,
    testing::Values(
        WriteCase{"NewFile", "", "[Keyquill]\nTone=1000\n"},
        WriteCase{"ReplaceInPlace", "[Keyquill]\nSpeed=60\nTone=850\nInterval=5\n",
                  "[Keyquill]\nSpeed=60\nTone=1000\nInterval=5\n"},
        WriteCase{"KeepsNameAndBlanksAsWritten", "[keyquill]\n  TONE = 850  \r\n", "[keyquill]\n  TONE = 1000\r\n"},
        WriteCase{"FirstOfDuplicates", "[Keyquill]\nTone=1\nTone=2\n", "[Keyquill]\nTone=1000\nTone=2\n"},
        WriteCase{"AfterLastKeyOfSection", "[Keyquill]\nSpeed=60\n; about Other\n\n[Other]\nA=1\n",
                  "[Keyquill]\nSpeed=60\nTone=1000\n; about Other\n\n[Other]\nA=1\n"},
        WriteCase{"SectionWithoutKeys", "[Keyquill]\n[Other]\n", "[Keyquill]\nTone=1000\n[Other]\n"},
        WriteCase{"SectionAtEndWithoutLineEnd", "[Keyquill]\r\nSpeed=60", "[Keyquill]\r\nSpeed=60\r\nTone=1000\r\n"},
        WriteCase{"NewSectionKeepsCrlf", "; settings\r\n[Other]\r\nA=1\r\n",
                  "; settings\r\n[Other]\r\nA=1\r\n[Keyquill]\r\nTone=1000\r\n"},
        WriteCase{"NewSectionAfterMissingLineEnd", "[Other]\nA=1", "[Other]\nA=1\n[Keyquill]\nTone=1000\n"},
        WriteCase{"KeyOnlyInSecondOccurrence", "[Keyquill]\nA=1\n[Keyquill]\nTone=2\n",
                  "[Keyquill]\nA=1\n[Keyquill]\nTone=1000\n"},
        WriteCase{"LineWithoutEqualsIsNotTheKey", "[Keyquill]\nTone\n", "[Keyquill]\nTone=1000\nTone\n"},
        WriteCase{"CrAloneReplaceInPlace", "[Keyquill]\rTone=850\rSpeed=60\r", "[Keyquill]\rTone=1000\rSpeed=60\r"},
        WriteCase{"CrAloneAddKey", "[Keyquill]\rSpeed=60\r[Other]\rA=1\r",
                  "[Keyquill]\rSpeed=60\rTone=1000\r[Other]\rA=1\r"},
        WriteCase{"CrAloneNewSection", "[Other]\rA=1\r", "[Other]\rA=1\r[Keyquill]\rTone=1000\r"},
        WriteCase{"CrAloneAtEndWithoutLineEnd", "[Keyquill]\rSpeed=60", "[Keyquill]\rSpeed=60\rTone=1000\r"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[Keyquill]\r\nTone=850\r\n",
                  "\xEF\xBB\xBF[Keyquill]\r\nTone=1000\r\n"},
        WriteCase{"ByteOrderMarkAddKey", "\xEF\xBB\xBF[Keyquill]\nSpeed=60\n",
                  "\xEF\xBB\xBF[Keyquill]\nSpeed=60\nTone=1000\n"},
        WriteCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Keyquill]\nTone=1000\n"},
        WriteCase{"JunkKeptByteForByte", "\xff\0junk\n[Keyquill]\nTone=1\n\x80\n"s,
                  "\xff\0junk\n[Keyquill]\nTone=1000\n\x80\n"s}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// A read gives back what was written, except what cannot be kept on one line or beyond the read limit.
TEST(WithValueTest, ReadsBackWhatWasWritten) {
  // Outer blanks, tabs and quotes would be lost on reading if stored bare. The equals sign,
  // comment signs and brackets must stay plain text inside a value. A break ends the value, so the
  // text that starts with one leaves nothing, and 3000 characters exceed the 2047 a read returns.
  for (const std::string& value : std::initializer_list<std::string>{"CQ DE DL1ABC", "", " lead", "trail ", "\tx\t", "\"quoted\"", "'single'", "\"",
                                  "'a\"", "a=b;c#d[e]", "two\nlines", "cr\rhere", "\r\nstarts with a break",
                                  std::string(3000, 'q')}) {
    // These cover a new section, a replaced value, a key added under a bare header, and a
    // replacement after a byte order mark with \r line ends.
    for (const std::string& before : std::initializer_list<std::string>{"", "[Keyquill]\nTone=5\n", "[Keyquill]\r\n",
                                                                        "\xEF\xBB\xBF[Keyquill]\rTone=5\r"}) {
      const std::string after = WithValue(before, "Keyquill", "Tone", value);
      // An absent key gives nullopt, which is unequal even to an empty string, so the value ""
      // must really have been written.
      EXPECT_EQ(FindValue(after, "Keyquill", "Tone"), std::string(StoredForm(value)))
          << "value \"" << value << "\" into \"" << before << '"';
    }
  }
}

}  // namespace
}  // namespace settings::ini
