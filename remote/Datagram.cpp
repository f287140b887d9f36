/*
 * Turns one network datagram into one typed request for the keyer and renders raw bytes as
 * printable text for messages; nothing is kept between calls. A datagram is first bounded, trimmed
 * and checked as UTF-8. If it starts with the escape byte, its second byte picks a command and the
 * rest is that command's value; otherwise it is text to key, split into parts wherever the speed
 * changes. A number that cannot be read or is out of range comes back as a Refused holding the
 * text that explains it.
 */
#include "remote/Datagram.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "remote/Protocol.h"
#include "synthesis/MessageText.h"
#include "synthesis/Utf8.h"

namespace remote {
namespace {

using namespace protocol;

// Pieces run together into one message.
std::string Join(std::initializer_list<std::string_view> pieces) {
  // Pieces may view temporaries, such as a std::to_string result: those live until the caller's
  // full expression ends, and the copy is made before that.
  std::string joined;
  for (const std::string_view piece : pieces) joined += piece;
  return joined;
}

// A request's value as the daemon's strtol reads it: blanks before it and one sign allowed, nothing after it.
// Nothing when there is no number, or one too long for a long.
std::optional<long> ValueOf(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // from_chars would take a second sign.
  if (at == text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  long value = 0;
  // Parsing stops at the first byte that is no digit, so comparing the end refuses "12a" instead
  // of reading it as 12.
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // The digits were read without their sign, so value is never negative here and negating it
  // cannot overflow.
  return negative ? -value : value;
}

// A number within [minimum, maximum] for a request, or why not: "speed \"61\" is outside 4 to 60 wpm".
struct Number {
  // Either value is set and refusal is empty, or value is empty and refusal says why.
  std::optional<long> value;
  std::string refusal;
};
Number NumberIn(std::string_view what, std::string_view text, long minimum, long maximum, std::string_view unit) {
  const std::string range =
      Join({std::to_string(minimum), " to ", std::to_string(maximum), unit.empty() ? "" : " ", unit});
  // Only a value of no bytes counts as missing; one of blanks alone goes on to ValueOf and is
  // refused as no whole number.
  if (text.empty()) return {std::nullopt, Join({what, " with no value: give one of ", range})};
  const std::optional<long> value = ValueOf(text);
  if (!value)
    return {std::nullopt, Join({what, " \"", Printable(text), "\" is not a whole number: give one of ", range})};
  if (*value < minimum || *value > maximum)
    return {std::nullopt, Join({what, " \"", Printable(text), "\" is outside ", range})};
  return {value, {}};
}

// Calls make only with a value that passed its range check, so the lambdas need no checks of their
// own. The cast to int relies on the range given to NumberIn fitting an int.
template <typename Make>
Request FromNumber(const Number& number, Make make) {
  if (!number.value) return Refused{number.refusal};
  return make(static_cast<int>(*number.value));
}

constexpr std::string_view kChosenLocally = "the keying is chosen in the station's settings, not over the network";

// Requests that take no value, such as 0, 4 and 6, ignore whatever follows the letter.
Request ParseEscape(char letter, std::string_view value) {
  switch (letter) {
    case '0':
      return Reset{};
    case '2':
      return FromNumber(NumberIn("speed", value, kSlowest_wpm, kFastest_wpm, "wpm"),
                        [](int wpm) { return SetSpeed{wpm}; });
    case '3':
      return FromNumber(NumberIn("tone", value, 0, kHighestTone_hz, "Hz (0: no sidetone)"),
                        [](int hz) { return SetTone{hz}; });
    case '4':
      return Abort{};
    case '5':
      return Refused{"ESC 5 (end the keyer) refused: a sender on the network may not end the program"};
    case '6':
      return WordMode{};
    case '7':
      return FromNumber(NumberIn("weight", value, kLightestWeight, kHeaviestWeight, ""),
                        [](int weight) { return SetWeight{weight}; });
    case '8':
      return Refused{Join({"ESC 8 (keying device \"", Printable(value), "\") refused: ", kChosenLocally})};
    case '9':
      return Refused{"ESC 9 (network port) ignored: obsolete, the port is chosen when the keyer starts"};
    case 'a': {
      const std::optional<long> on = ValueOf(value);
      if (!on) return Refused{Join({"PTT \"", Printable(value), "\" is not a whole number: give 1 (on) or 0 (off)"})};
      // Any number but 0 means on, so "2" and "-1" switch PTT on too.
      return SetPtt{*on != 0};
    }
    case 'b':
      return Refused{"ESC b (SSB audio switch) refused: Keyquill drives no parallel-port switch"};
    case 'c': {
      const Number seconds = NumberIn("tune", value, 0, kLongestTune_s, "seconds");
      // 0 lies within the range, so without this line it would become a Tune of no length.
      if (seconds.value && *seconds.value == 0) return Nothing{};
      return FromNumber(seconds, [](int s) { return Tune{std::chrono::seconds(s)}; });
    }
    case 'd': {
      // The daemon takes a delay too long as its longest, and ignores one below 0.
      const std::optional<long> delay = ValueOf(value);
      // Only a number above the limit is cut to it; a negative one goes on to NumberIn, whose
      // minimum of 0 refuses it.
      if (delay && *delay > kLongestPttDelay_ms) return SetPttDelay{kLongestPttDelay_ms};
      return FromNumber(NumberIn("PTT delay", value, 0, kLongestPttDelay_ms, "ms"),
                        [](int ms) { return SetPttDelay{ms}; });
    }
    case 'e':
      return Refused{"ESC e (band switch output) refused: Keyquill drives no parallel-port switch"};
    case 'f':
      return Refused{Join({"ESC f (sound system \"", Printable(value), "\") refused: ", kChosenLocally})};
    case 'g':
      return FromNumber(NumberIn("volume", value, 0, kLoudest_percent, "percent"),
                        [](int percent) { return SetVolume{percent}; });
    case 'h':
      return ArmReply{Join({"h", value})};
    // Stands for a lone ESC: ParseDatagram cuts at the first NUL, so this letter cannot have come
    // from the sender.
    case '\0':
      return Refused{"ESC with no request after it"};
    default:
      // The letter is a single byte. The first byte of a longer UTF-8 character is not valid
      // alone, so Printable shows it in hex: ESC ä is reported as "\xC3".
      return Refused{Join({"ESC \"", Printable(std::string_view(&letter, 1)), "\" is no request this keyer knows"})};
  }
}

// Adds to `names` ("/ ä") each name of `more` not yet in it, in order.
void AddNames(std::vector<std::string>& names, std::string_view more) {
  while (!more.empty()) {
    const std::size_t space = std::min(more.find(' '), more.size());
    const std::string_view name = more.substr(0, space);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    // The last name has no space after it, so the step is held to what is left.
    more.remove_prefix(std::min(space + 1, more.size()));
  }
}

// Example: "AB++C-D^x" asks for a reply, drops "^x" and gives three parts: "AB" with no change,
// "C" with two steps up and "D" with one step down. Each part holds the change of its own run of
// signs, not a running total.
KeyText ParseText(std::string_view text, synthesis::CharacterSet set) {
  KeyText request;
  const std::size_t caret = text.find('^');
  request.reply = caret != std::string_view::npos;
  request.as_sent = text.substr(0, caret);

  // Each part's characters as they came, '*' already the prosign it stands for.
  std::vector<std::pair<int, std::string>> parts{{0, {}}};
  std::string_view rest = request.as_sent;
  while (!rest.empty()) {
    if (rest.front() == '+' || rest.front() == '-') {
      int change_wpm = 0;
      while (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        change_wpm += rest.front() == '+' ? kSpeedStep_wpm : -kSpeedStep_wpm;
        rest.remove_prefix(1);
      }
      // A run of signs is read whole, so the last part is empty only at the start of the text;
      // "+A" thus gives one part, not an empty one before it.
      if (parts.back().second.empty())
        parts.back().first += change_wpm;
      else
        parts.emplace_back(change_wpm, std::string{});
      continue;
    }
    // Only where prosigns are read: elsewhere "<AR>" would be keyed as the letters a and r.
    const bool ar = rest.front() == '*' && set == synthesis::CharacterSet::WithPunctuation;
    // Copying byte by byte keeps longer characters whole, since the signs and '*' are ASCII and
    // never occur inside a UTF-8 sequence.
    parts.back().second += ar ? std::string_view("<AR>") : rest.substr(0, 1);
    rest.remove_prefix(1);
  }

  // Shared by all parts, so a character skipped in several of them is named once.
  std::vector<std::string> skipped;
  for (const auto& [change_wpm, characters] : parts) {
    const synthesis::MessageText message = synthesis::FromUtf8(characters);
    request.parts.push_back({change_wpm, synthesis::SoundingText(message.bytes, set)});
    AddNames(skipped, synthesis::SkippedCharacterList(message, set));
  }
  for (const std::string& name : skipped) request.skipped += Join({request.skipped.empty() ? "" : " ", name});
  return request;
}

}  // namespace

Request ParseDatagram(std::string_view datagram, synthesis::CharacterSet set) {
  if (datagram.size() > kLongestDatagram_bytes)
    return Refused{Join({"a datagram of ", std::to_string(datagram.size()), " bytes is longer than ",
                         std::to_string(kLongestDatagram_bytes), ": refused whole; send at most ",
                         std::to_string(kLongestDatagram_bytes), " bytes a datagram"})};
  // The NUL cut comes before the line ends are trimmed: "73\r\n\0" becomes "73", while the other
  // order would leave "\r\n" on it.
  datagram = datagram.substr(0, datagram.find('\0'));
  while (!datagram.empty() && (datagram.back() == '\r' || datagram.back() == '\n')) datagram.remove_suffix(1);
  if (datagram.empty()) return Nothing{};
  // The offset counts from 0 and the message from 1: in "A\xFF" the bad byte is reported as byte
  // 2.
  if (const std::optional<std::size_t> bad = synthesis::FirstInvalidUtf8(datagram))
    return Refused{Join({"byte ", std::to_string(*bad + 1), " of the datagram (", Printable(datagram.substr(*bad, 1)),
                         ") is not UTF-8: refused whole; send text as UTF-8"})};
  // For a lone ESC the value starts at 1, the end of the datagram; substr(2) would throw.
  if (datagram.front() == kEscape)
    return ParseEscape(datagram.size() > 1 ? datagram[1] : '\0',
                       datagram.substr(std::min<std::size_t>(2, datagram.size())));
  return ParseText(datagram, set);
}

std::string Printable(std::string_view bytes) {
  // Judged over the whole string: one invalid byte makes every byte from 0x80 up appear in hex.
  const bool utf8 = !synthesis::FirstInvalidUtf8(bytes);
  std::string printable;
  for (const char byte : bytes) {
    // char may be signed, which would make bytes from 0x80 up negative and break the comparisons
    // and the digit lookup.
    const auto value = static_cast<std::uint8_t>(byte);
    if ((value >= 0x20 && value < 0x7F && byte != '\\') || (value >= 0x80 && utf8)) {
      printable += byte;
      continue;
    }
    constexpr char kDigits[] = "0123456789ABCDEF";
    // A backslash is doubled so that a sent "\x0A" cannot be mistaken for an escaped line feed.
    if (byte == '\\')
      printable += "\\\\";
    else
      printable += {'\\', 'x', kDigits[value >> 4], kDigits[value & 0xF]};
  }
  return printable;
}

std::string Quoted(std::string_view bytes) { return Join({"\"", Printable(bytes), "\""}); }

}  // namespace remote
