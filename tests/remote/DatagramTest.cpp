// Datagrams read as requests: a table of what the daemon takes and does, and of what it ignores or Keyquill
// refuses, with the reasons the log shows.

#include <gtest/gtest.h>

#include <string>

#include "remote/Datagram.h"
#include "tests/remote/Escape.h"

namespace remote {
namespace {

using namespace std::string_literals;
using synthesis::CharacterSet;

// Builds the expected KeyText with the two members most rows leave alone defaulted: no reply asked
// for, nothing skipped. A row that expects skipped characters therefore has to spell out the reply
// flag too, as "k*" does.
KeyText Text(std::vector<TextPart> parts, std::string as_sent, bool reply = false, std::string skipped = {}) {
  return KeyText{std::move(parts), std::move(as_sent), reply, std::move(skipped)};
}

struct Case {
  const char* what;
  // A std::string, so that a NUL can stand inside. The rows with one need the s suffix: without it
  // "e\0^" would shrink to "e" before it reached the parser, and the row would still pass without
  // testing the NUL. In a row built with Esc, the first character names the request and the rest
  // is its value: "230" is request 2, speed, with 30.
  std::string datagram;
  // Nothing stands for a datagram passed over without a reason, unlike Refused. An empty datagram
  // is Nothing, but a lone '^' is a text with one empty part, because the reply it asks for is
  // still due. A value out of range isn't refused everywhere: a PTT delay of 60 becomes 50, while
  // one of -1 is refused.
  Request request;
  // Last, so that a row can leave it out. The rows that name LettersAndDigits show what the
  // smaller set drops: "k*" keys "k<AR>" with punctuation, but only "k" without, with the '*'
  // listed as skipped.
  CharacterSet set = CharacterSet::WithPunctuation;
};

// What the daemon does with each of these, seen by running it, is what the request does in the keyer.
const Case kCases[] = {
    {"a text", "cq de g4abc", Text({{0, "cq de g4abc"}}, "cq de g4abc")},
    {"a reply asked for", "tu 5nn^", Text({{0, "tu 5nn"}}, "tu 5nn", true)},
    {"what follows the first '^' is dropped", "abc^def^", Text({{0, "abc"}}, "abc", true)},
    {"a trailing newline", "e^\r\n", Text({{0, "e"}}, "e", true)},
    {"a trailing NUL after the newline", "test\n\0"s, Text({{0, "test"}}, "test")},
    {"a newline inside is the text's", "e\r\n^", Text({{0, "e"}}, "e\r\n", true, "\r \n")},
    {"the datagram ends at its first NUL", "e\0^"s, Text({{0, "e"}}, "e")},
    {"speed changes", "++cq--de-", Text({{4, "cq"}, {-4, "de"}, {-2, ""}}, "++cq--de-")},
    {"a run is added up", "+-+e", Text({{2, "e"}}, "+-+e")},
    {"'*' is AR", "k*^", Text({{0, "k<AR>"}}, "k*", true)},
    {"no AR without prosigns", "k*", Text({{0, "k"}}, "k*", false, "*"), CharacterSet::LettersAndDigits},
    {"no Morse: skipped, named once", "a~b~ä/", Text({{0, "ab/"}}, "a~b~ä/", false, "~ ä")},
    {"punctuation as the station sends it", "r/p?", Text({{0, "rp"}}, "r/p?", false, "/ ?"),
     CharacterSet::LettersAndDigits},
    {"nothing sounds", "~^", Text({{0, ""}}, "~", true, "~")},
    {"empty", "", Nothing{}},
    {"all NULs", "\0\0\0"s, Nothing{}},
    {"a newline alone", "\r\n", Nothing{}},
    {"a '^' alone", "^", Text({{0, ""}}, "", true)},

    {"reset", Esc("0"), Reset{}},
    {"speed", Esc("230"), SetSpeed{30}},
    {"slowest", Esc("24"), SetSpeed{4}},
    {"fastest", Esc("260"), SetSpeed{60}},
    {"blanks before a value", Esc("2 30"), SetSpeed{30}},
    {"a sign", Esc("2+20"), SetSpeed{20}},
    {"a newline after a value", Esc("225\n"), SetSpeed{25}},
    {"tone", Esc("3600"), SetTone{600}},
    {"no sidetone", Esc("30"), SetTone{0}},
    {"highest tone", Esc("34000"), SetTone{4000}},
    {"abort", Esc("4"), Abort{}},
    {"word mode", Esc("6"), WordMode{}},
    {"weight", Esc("7-50"), SetWeight{-50}},
    {"PTT on", Esc("a1"), SetPtt{true}},
    {"PTT on, any number", Esc("a7"), SetPtt{true}},
    {"PTT off", Esc("a0"), SetPtt{false}},
    {"tune", Esc("c10"), Tune{std::chrono::seconds(10)}},
    {"tune of nothing", Esc("c0"), Nothing{}},
    {"PTT delay", Esc("d20"), SetPttDelay{20}},
    {"PTT delay beyond the longest is the longest", Esc("d60"), SetPttDelay{50}},
    {"volume", Esc("g100"), SetVolume{100}},
    {"armed reply", Esc("hcat"), ArmReply{"hcat"}},
    {"armed reply, no text", Esc("h"), ArmReply{"h"}},
    {"armed reply keeps its '^'", Esc("hx^"), ArmReply{"hx^"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class DatagramTest : public testing::TestWithParam<Case> {};

TEST_P(DatagramTest, ReadsTheRequest) {
  const Case& c = GetParam();
  // Compares whole variants: the kind of request has to match as well as every value in it, so a
  // Refused never passes for a Nothing.
  EXPECT_EQ(ParseDatagram(c.datagram, c.set), c.request);
}

// GoogleTest takes only letters, digits and underscores in a test's name, so each other byte
// becomes '_': "PTT on, any number" turns into "PTT_on__any_number". Names must also be unique, so
// two rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Requests, DatagramTest, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char character : std::string(info.param.what))
    name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
  return name;
});

// Each refused with a reason naming the value and what would be taken; nothing else is done.
struct Refusal {
  std::string datagram;
  std::string reason;
};

// The reasons are compared whole, so a change of wording in the parser needs the same change here.
// Bytes are counted from 1: in "ab\xff" the bad one is byte 3. That literal is split before its
// "c" because a hex escape takes in every hex digit that follows. Twenty nines are too many for a
// 64-bit integer and are reported as no whole number, while 61, which can be read, is reported as
// outside the range.
const Refusal kRefusals[] = {
    {std::string(257, 'e'),
     "a datagram of 257 bytes is longer than 256: refused whole; send at most 256 bytes a datagram"},
    {"ab\xff"
     "c",
     "byte 3 of the datagram (\\xFF) is not UTF-8: refused whole; send text as UTF-8"},
    {"\xc3", "byte 1 of the datagram (\\xC3) is not UTF-8: refused whole; send text as UTF-8"},
    {"\x1b", "ESC with no request after it"},
    {Esc("z"), "ESC \"z\" is no request this keyer knows"},
    {Esc("2"), "speed with no value: give one of 4 to 60 wpm"},
    {Esc("2x"), "speed \"x\" is not a whole number: give one of 4 to 60 wpm"},
    {Esc("230 "), "speed \"30 \" is not a whole number: give one of 4 to 60 wpm"},
    {Esc("2+-5"), "speed \"+-5\" is not a whole number: give one of 4 to 60 wpm"},
    {Esc("299999999999999999999"), "speed \"99999999999999999999\" is not a whole number: give one of 4 to 60 wpm"},
    {Esc("23"), "speed \"3\" is outside 4 to 60 wpm"},
    {Esc("261"), "speed \"61\" is outside 4 to 60 wpm"},
    {Esc("3-1"), "tone \"-1\" is outside 0 to 4000 Hz (0: no sidetone)"},
    {Esc("34001"), "tone \"4001\" is outside 0 to 4000 Hz (0: no sidetone)"},
    {Esc("751"), "weight \"51\" is outside -50 to 50"},
    {Esc("g101"), "volume \"101\" is outside 0 to 100 percent"},
    {Esc("c11"), "tune \"11\" is outside 0 to 10 seconds"},
    {Esc("c10000"), "tune \"10000\" is outside 0 to 10 seconds"},
    {Esc("c-1"), "tune \"-1\" is outside 0 to 10 seconds"},
    {Esc("d-1"), "PTT delay \"-1\" is outside 0 to 50 ms"},
    {Esc("dx"), "PTT delay \"x\" is not a whole number: give one of 0 to 50 ms"},
    {Esc("a"), "PTT \"\" is not a whole number: give 1 (on) or 0 (off)"},
    {Esc("5"), "ESC 5 (end the keyer) refused: a sender on the network may not end the program"},
    {Esc("8/dev/ttyS0"),
     "ESC 8 (keying device \"/dev/ttyS0\") refused: the keying is chosen in the station's settings, not over the "
     "network"},
    {Esc("fa"),
     "ESC f (sound system \"a\") refused: the keying is chosen in the station's settings, not over the network"},
    {Esc("96789"), "ESC 9 (network port) ignored: obsolete, the port is chosen when the keyer starts"},
    {Esc("b1"), "ESC b (SSB audio switch) refused: Keyquill drives no parallel-port switch"},
    {Esc("e9"), "ESC e (band switch output) refused: Keyquill drives no parallel-port switch"},
    {Esc("8\x07"),
     "ESC 8 (keying device \"\\x07\") refused: the keying is chosen in the station's settings, not "
     "over the network"},
};

TEST(DatagramRefusalTest, SaysWhy) {
  for (const Refusal& refusal : kRefusals) {
    // All rows run in one test, so the trace tells which one failed. Printable is needed because
    // the datagrams hold ESC and bytes that are not UTF-8.
    SCOPED_TRACE(Printable(refusal.datagram));
    // The expected value is wrapped in Request because std::variant compares only with a variant
    // of the same type, not with a bare Refused.
    EXPECT_EQ(ParseDatagram(refusal.datagram, CharacterSet::WithPunctuation), Request(Refused{refusal.reason}));
  }
}

TEST(DatagramTest, TakesTheLongestDatagram) {
  // 255 letters and the '^' make 256 bytes, the most that is taken; the first refusal above has
  // 257. The '^' counts towards the length but is not part of as_sent, which keeps 255.
  const std::string longest = std::string(255, 'e') + "^";
  const Request request = ParseDatagram(longest, CharacterSet::LettersAndDigits);
  // ASSERT ends the test here on a refusal; std::get on the next line would otherwise throw.
  ASSERT_TRUE(std::holds_alternative<KeyText>(request));
  EXPECT_EQ(std::get<KeyText>(request).as_sent, std::string(255, 'e'));
}

TEST(PrintableTest, EscapesWhatALogLineCannotHold) {
  // The backslash is doubled so that a text holding the four characters \x0D can be told from an
  // escaped carriage return.
  EXPECT_EQ(Printable("cq\r\n\x1b\\"), "cq\\x0D\\x0A\\x1B\\\\");
  EXPECT_EQ(Printable("ä"), "ä");
  // The same byte 0xC3 stays as it is when it begins a complete "ä", and is escaped only when the
  // rest of the character is absent.
  EXPECT_EQ(Printable("\xc3"), "\\xC3");
}

}  // namespace
}  // namespace remote
