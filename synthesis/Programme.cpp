/*
 * Reads a programme's written form into messages of parts, writes it back, and turns live fields
 * into plain text shortly before sending. ParseProgramme cuts the text into pieces and gives each
 * to a PartReader, which returns a Part or throws a ProgrammeError that names the piece. Parsing
 * opens no file: a file field stays a description until ResolveFields reads it, and
 * CheckFieldFiles can look at the paths earlier. The functions share no state; notes about
 * fallbacks go into the caller's vector.
 */
#include "synthesis/Programme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "synthesis/MessageText.h"

namespace synthesis {
namespace {

constexpr std::size_t kLongestText = 200;
constexpr std::size_t kLongestPath = 4096;
// A sensor's line is short; reading more than this of a file that grew by mistake would only be thrown away.
constexpr std::size_t kLongestFieldFileRead = 4096;
constexpr std::int64_t kLowestFrequency_hz = 1;
// Also the stop that keeps Hop from overflowing: a value up to this limit, times ten plus one
// digit, still fits in 64 bits.
constexpr std::int64_t kHighestFrequency_hz = 1'000'000'000'000;

char Lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lowered(x) == Lowered(y);
         });
}

// A newline is missing here because ParseProgramme has already cut the text at it; "\r" is here so
// that lines ending in CR LF leave nothing behind on a part.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The words are views into `text` and must not outlive it. A run of spaces separates like one
// space, and a blank text gives no words at all.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    // After trailing spaces the second loop finds nothing, so `i` equals `start` and no empty word
    // is added; callers may use front() of a word unchecked.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The rest of `part` after its first `skipped` words, trimmed.
std::string_view AfterWords(std::string_view part, std::size_t skipped) {
  std::size_t i = 0;
  for (std::size_t word = 0; word < skipped; ++word) {
    while (i < part.size() && IsSpace(part[i])) ++i;
    while (i < part.size() && !IsSpace(part[i])) ++i;
  }
  // Taking the rest of the part, rather than joining its words again, keeps the spacing inside it
  // as written. With fewer words than `skipped`, `i` stops at the end and the result is empty.
  return Trimmed(part.substr(i));
}

// A part as an error names it: at most 40 bytes, anything unprintable as "?".
std::string Quoted(std::string_view part) {
  std::string shown;
  // The cast matters where char is signed: the bytes of a UTF-8 character would be negative there,
  // compare below 0x20 and be shown as "?".
  for (const char c : part.substr(0, 40)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  if (part.size() > 40) shown += "...";
  return "\"" + shown + "\"";
}

// A plain whole number of digits, no sign; nothing when it is not one or is beyond int64.
std::optional<std::int64_t> WholeNumber(std::string_view digits) {
  // all_of is true for an empty range, hence the separate test. Checking the digits first also
  // keeps from_chars from taking "-5", or from stopping early at "12x"; what it can still report
  // is overflow.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{}) return std::nullopt;
  return value;
}

// Splits "25s" or the words "25" "s" into the number and its unit.
std::pair<std::string_view, std::string_view> NumberAndUnit(std::string_view text) {
  text = Trimmed(text);
  std::size_t end = 0;
  // Only gathers the characters a number may have and does not judge their order: "1.5s" gives
  // "1.5" and "s", which WholeNumber then refuses but Level and Hop can read. "fast" gives an
  // empty number and the unit "fast".
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == '-'))
    ++end;
  return {text.substr(0, end), Trimmed(text.substr(end))};
}

// Holds one part and its number while it is read, so that an error from any depth can name both. A
// reading method either returns its value or leaves through Refuse.
class PartReader {
 public:
  PartReader(std::size_t number, std::string_view part) : number_(number), part_(part) {}

  // Being noreturn lets the callers use a checked optional on the next line without an else, and
  // lets Read end without a return.
  [[noreturn]] void Refuse(const std::string& why) const {
    throw ProgrammeError("part " + std::to_string(number_) + ", " + Quoted(part_) + ": " + why);
  }

  // Serves carriers, pauses and the age of a file field, so the limit of an hour holds for all
  // three. Zero is accepted.
  std::int64_t Duration(std::string_view text, std::string_view what) const {
    const auto [number, unit] = NumberAndUnit(text);
    const std::optional<std::int64_t> amount = WholeNumber(number);
    // Stays 0 for an unknown or absent unit, which the test below refuses before anything is
    // divided by it.
    std::int64_t scale = 0;
    if (SameWord(unit, "ms")) scale = 1;
    else if (SameWord(unit, "s")) scale = 1000;
    else if (SameWord(unit, "min")) scale = 60'000;
    else if (SameWord(unit, "h")) scale = 3'600'000;
    if (!amount || scale == 0)
      Refuse(std::string(what) + " takes a whole number and a unit of ms, s, min or h, as \"25 s\"");
    // The division comes first so that a huge amount is refused before it is multiplied and could
    // overflow. "2 h" fails since 2 is more than 3'600'000 / 3'600'000 = 1; "60 min" gives exactly
    // 3'600'000 and passes.
    if (*amount > kLongestCarrier_ms / scale || *amount * scale > kLongestCarrier_ms)
      Refuse(std::string(what) + " is longer than the hour a programme may hold; split it in parts of an hour");
    return *amount * scale;
  }

  Part Speed(std::string_view text) const {
    const auto [number, unit] = NumberAndUnit(text);
    const std::optional<std::int64_t> amount = WholeNumber(number);
    const std::string range = "20 to 240 ms a unit (5 to 60 wpm)";
    if (!amount || !(SameWord(unit, "wpm") || SameWord(unit, "ms")))
      Refuse("speed takes a whole number of wpm or of ms a unit, as \"22 wpm\" or \"54 ms\"");
    if (SameWord(unit, "wpm")) {
      // The limits become 1200 / 240 = 5 and 1200 / 20 = 60 wpm. Testing the words a minute before
      // the division below also keeps "0 wpm" from dividing by zero.
      if (*amount < 1200 / kSlowestUnit_ms || *amount > 1200 / kFastestUnit_ms) Refuse("the speed is outside " + range);
      // 22 wpm becomes 1200 / 22 = 54 ms, the fraction dropped.
      return SpeedPart{static_cast<std::int32_t>(1200 / *amount)};
    }
    if (*amount < kFastestUnit_ms || *amount > kSlowestUnit_ms) Refuse("the speed is outside " + range);
    return SpeedPart{static_cast<std::int32_t>(*amount)};
  }

  Part Level(std::string_view text) const {
    const auto [number, unit] = NumberAndUnit(text);
    double level = 0;
    // from_chars stops at the first character that does not fit: "-10-5" yields -10 with `end`
    // short of the number's end, which the test below refuses. It takes "." as the decimal point
    // in any locale.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), level);
    if (number.empty() || error != std::errc{} || end != number.data() + number.size() || !SameWord(unit, "dB"))
      Refuse("level takes a number of dB below full, as \"-10 dB\"");
    if (level > 0 || level < kLowestLevel_dB)
      Refuse("a level is 0 dB (full) down to -60 dB; write the steps below full with a minus sign");
    return LevelPart{level == 0 ? 0 : level};  // no "-0" to write back
  }

  // Works on the decimal digits in whole numbers, never in floating point, so the frequency is
  // exact to the hertz.
  Part Hop(std::string_view text) const {
    const auto [number, unit] = NumberAndUnit(text);
    // The number of digits after the point that reach down to 1 Hz; -1 marks an unknown unit.
    int decimals = -1;
    if (SameWord(unit, "Hz")) decimals = 0;
    else if (SameWord(unit, "kHz")) decimals = 3;
    else if (SameWord(unit, "MHz")) decimals = 6;
    else if (SameWord(unit, "GHz")) decimals = 9;
    const std::size_t point = number.find('.');
    // Without a point, `point` is npos and substr returns the whole number.
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction = point == number.npos ? std::string_view() : number.substr(point + 1);
    const std::optional<std::int64_t> wholeValue = WholeNumber(whole);
    const bool fractionDigits = fraction.empty() || WholeNumber(fraction).has_value();
    if (decimals < 0 || !wholeValue || !fractionDigits || (point != number.npos && fraction.empty()))
      Refuse("hop takes a frequency in Hz, kHz, MHz or GHz, as \"14.100 MHz\"");
    // Counts the digits, not their value: "7.0 Hz" is refused although its fraction is zero.
    if (static_cast<int>(fraction.size()) > decimals) Refuse("the frequency is finer than 1 Hz");
    std::int64_t hz = *wholeValue;
    // Moves the point right one digit at a time, filling with zeros: "14.100 MHz" goes 14, 141,
    // 1410, 14100, then three zeros more to 14100000.
    for (int i = 0; i < decimals; ++i) {
      // Past the limit the value can only be refused, so stopping here loses nothing and avoids
      // overflow.
      if (hz > kHighestFrequency_hz) break;
      hz = hz * 10 + (i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0);
    }
    if (hz < kLowestFrequency_hz || hz > kHighestFrequency_hz) Refuse("the frequency is outside 1 Hz to 1000 GHz");
    return BandHop{hz};
  }

  Part File(const std::vector<std::string_view>& words) const {
    // The keyword itself is words[0], so five words mean that the fallback has at least one.
    if (words.size() < 5)
      Refuse("file takes PATH LENGTH AGE FALLBACK, as \"file /run/beacon/volts 5 10min NOVOLT\"");
    const std::string_view path = words[1];
    if (path.front() != '/' || path.size() > kLongestPath) Refuse("the file's path must be absolute (begin with /)");
    const std::optional<std::int64_t> length = WholeNumber(words[2]);
    if (!length || *length < 1 || *length > kLongestField)
      Refuse("a field is 1 to " + std::to_string(kLongestField) + " characters long; give a LENGTH in that range");
    // The age is a single word, number and unit attached ("10min"); after a space the unit would
    // count as the start of the fallback.
    const std::int64_t maxAge = Duration(words[3], "the age");
    const std::string_view fallback = AfterWords(part_, 4);
    // Counted after FromUtf8, in message characters, because LENGTH limits characters and not
    // UTF-8 bytes.
    if (FromUtf8(fallback).bytes.size() > static_cast<std::size_t>(*length))
      Refuse("the fallback text is longer than the field's " + std::to_string(*length) +
             " characters; shorten it or give a longer LENGTH");
    return FileField{std::string(path), static_cast<std::int32_t>(*length), maxAge, std::string(fallback)};
  }

  // Needs a part that is not blank, or words.front() would have nothing to return; ParseProgramme
  // skips blank ones. It also handles "message" itself, since that word starts a message and makes
  // no Part.
  Part Read() const {
    const std::vector<std::string_view> words = Words(part_);
    const std::string_view keyword = words.front();
    const std::string_view rest = AfterWords(part_, 1);
    if (SameWord(keyword, "text")) {
      if (rest.empty()) Refuse("text needs the words to send");
      if (FromUtf8(rest).bytes.size() > kLongestText)
        Refuse("a text part has at most " + std::to_string(kLongestText) + " characters; split it in several");
      // Copies the words, so the finished programme does not depend on the text it was read from.
      return TextPart{std::string(rest)};
    }
    if (SameWord(keyword, "speed")) return Speed(rest);
    if (SameWord(keyword, "carrier")) return CarrierPart{Duration(rest, "the carrier")};
    if (SameWord(keyword, "pause")) return PausePart{Duration(rest, "the pause")};
    if (SameWord(keyword, "level")) return Level(rest);
    if (SameWord(keyword, "utc")) {
      if (!rest.empty()) Refuse("utc takes nothing after it");
      return UtcField{};
    }
    if (SameWord(keyword, "file")) return File(words);
    if (SameWord(keyword, "hop")) return Hop(rest);
    Refuse("unknown part; a part is text, speed, carrier, pause, level, utc, file, hop or message");
  }

 private:
  // Counts from 1 and includes "message" lines, but not blank parts or comments.
  std::size_t number_;
  // A view of the caller's text, which must outlive the reader.
  std::string_view part_;
};

std::string Milliseconds(std::int64_t duration_ms) { return std::to_string(duration_ms) + " ms"; }

std::string DecibelText(double level_dB) {
  // Room enough for the shortest form of any double, so the conversion cannot run out of space.
  std::array<char, 32> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), level_dB);
  return std::string(digits.data(), end);
}

std::string PartText(const Part& part) {
  // std::visit needs an overload for every kind of Part, so a new kind without one here does not
  // compile. Units are chosen to be read back: speed in ms, as 54 ms is no whole number of wpm,
  // and the age attached to its unit, as File expects one word.
  struct Writer {
    std::string operator()(const TextPart& text) const { return "text " + text.text; }
    std::string operator()(const SpeedPart& speed) const { return "speed " + Milliseconds(speed.unit_ms); }
    std::string operator()(const CarrierPart& carrier) const { return "carrier " + Milliseconds(carrier.duration_ms); }
    std::string operator()(const PausePart& pause) const { return "pause " + Milliseconds(pause.duration_ms); }
    std::string operator()(const LevelPart& level) const { return "level " + DecibelText(level.level_dB) + " dB"; }
    std::string operator()(const UtcField&) const { return "utc"; }
    std::string operator()(const FileField& file) const {
      return "file " + file.path + " " + std::to_string(file.length) + " " + std::to_string(file.max_age_ms) + "ms " +
             file.fallback;
    }
    std::string operator()(const BandHop& hop) const { return "hop " + std::to_string(hop.frequency_hz) + " Hz"; }
  };
  return std::visit(Writer{}, part);
}

// A field's file that is no regular file is refused rather than read: a pipe would wait for a writer, a device
// could do anything on being opened.
void RefuseIrregular(const FileField& field, const struct stat& status) {
  // The callers fill `status` with stat or fstat, which follow symbolic links, so a link to a
  // regular file passes.
  if (S_ISREG(status.st_mode)) return;
  const char* kind = S_ISFIFO(status.st_mode)                                ? "a pipe (FIFO)"
                     : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                     : S_ISDIR(status.st_mode)                               ? "a folder"
                                                                             : "not a regular file";
  throw ProgrammeError("field file " + field.path + " is " + kind +
                       ", not read; have the sensor script write a regular file there");
}

std::string UtcText(std::chrono::system_clock::time_point planned_start) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(planned_start);
  std::tm utc{};
  // Fills the local `utc`, where gmtime would use a buffer shared by the whole process.
  gmtime_r(&seconds, &utc);
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%02d%02d", utc.tm_hour, utc.tm_min);
  return text.data();
}

// Ends in one of three ways: the file's text, the fallback with a note when the file is missing,
// stale or silent, or a ProgrammeError when it is irregular or unreadable.
std::string FileText(const FileField& field, CharacterSet characters, std::vector<FieldNote>& notes) {
  const auto fallBack = [&](const std::string& why) {
    notes.push_back({"field file " + field.path + " " + why + ": sending \"" + field.fallback + "\""});
    return field.fallback;
  };
  struct stat status {};
  if (stat(field.path.c_str(), &status) != 0) {
    if (errno == ENOENT) return fallBack("is missing");
    throw ProgrammeError("field file " + field.path + " cannot be read: " + std::strerror(errno));
  }
  RefuseIrregular(field, status);
  // O_NONBLOCK keeps the open from waiting if the path has become a pipe since the stat, O_NOCTTY
  // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int fd = open(field.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fallBack("is missing");
    throw ProgrammeError("field file " + field.path + " cannot be read: " + std::strerror(errno));
  }
  std::string bytes(kLongestFieldFileRead, '\0');
  // Stays -1 if fstat fails or the file is no longer regular, so that no path mistakes a skipped
  // read for an empty file.
  ssize_t count = -1;
  // Between the stat and the open the path may have become something else: ask the open file itself.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    do count = read(fd, bytes.data(), bytes.size());
    while (count < 0 && errno == EINTR);
  }
  // Saved at once because close may change errno.
  const int readError = errno;
  close(fd);
  // If fstat failed, `status` still holds the earlier stat of a regular file; this test then
  // passes and the next one reports the error.
  if (!S_ISREG(status.st_mode)) RefuseIrregular(field, status);
  if (count < 0) throw ProgrammeError("field file " + field.path + " cannot be read: " + std::strerror(readError));
  bytes.resize(static_cast<std::size_t>(count));

  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  const auto age = std::chrono::system_clock::now() - written;
  // An age of exactly the maximum still counts as fresh, and so does a modification time in the
  // future, whose age is negative.
  if (age > std::chrono::milliseconds(field.max_age_ms))
    return fallBack("is stale (written " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(age).count()) +
                    " s ago, more than " + std::to_string(field.max_age_ms / 1000) + " s)");
  const std::string line = bytes.substr(0, bytes.find('\n'));
  std::string sounding = SoundingText(FromUtf8(line).bytes, characters);
  // Cutting comes last, so characters that do not sound take no place in the field: "*1234567"
  // with a LENGTH of 5 gives "12345". The new string is complete before the assignment replaces
  // the one the view points into.
  sounding = std::string(Trimmed(sounding).substr(0, static_cast<std::size_t>(field.length)));
  if (sounding.empty()) return fallBack("holds nothing that sounds");
  return sounding;
}

}  // namespace

Programme ParseProgramme(std::string_view written) {
  if (written.size() > kLongestWrittenProgramme)
    throw ProgrammeError("the programme has " + std::to_string(written.size()) + " bytes; it may have at most " +
                         std::to_string(kLongestWrittenProgramme));
  // Starts with one empty message, so that the parts before the first "message" have a place to
  // go.
  Programme programme{{Message{}}};
  std::size_t partNumber = 0;
  std::size_t start = 0;
  // `start` ends one past the size: with "<=" the piece after a final separator gets its own,
  // empty pass, and the loop then stops.
  while (start <= written.size()) {
    // The cut comes before the test for "#", so a ";" ends a comment too: "# note; text VVV" still
    // sends VVV.
    std::size_t end = written.find_first_of(";\n", start);
    if (end == written.npos) end = written.size();
    const std::string_view part = Trimmed(written.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part.front() == '#') continue;
    ++partNumber;
    const PartReader reader(partNumber, part);
    if (SameWord(Words(part).front(), "message")) {
      if (Words(part).size() > 1) reader.Refuse("message takes nothing after it; the parts follow it");
      // Checking the previous message at each "message" leaves just the last one to check after
      // the loop. A "message" at the very start is refused here as well.
      if (programme.messages.back().parts.empty())
        reader.Refuse("the message before it has no parts; remove the extra \"message\"");
      programme.messages.emplace_back();
      continue;
    }
    programme.messages.back().parts.push_back(reader.Read());
  }
  if (programme.messages.back().parts.empty())
    throw ProgrammeError(programme.messages.size() == 1
                             ? "the programme has no parts; give at least one, as \"text VVV DE DL0ABC\""
                             : "the last message has no parts; remove the last \"message\"");
  return programme;
}

std::string WrittenForm(const Programme& programme) {
  std::string written;
  for (std::size_t i = 0; i < programme.messages.size(); ++i) {
    // Written between messages only, as ParseProgramme refuses a "message" with no parts before
    // it.
    if (i > 0) written += "message\n";
    for (const Part& part : programme.messages[i].parts) written += PartText(part) + "\n";
  }
  return written;
}

const Message& MessageForSlot(const Programme& programme, std::int64_t slot_number) {
  const auto count = static_cast<std::int64_t>(programme.messages.size());
  // The remainder of a negative number is negative in C++, so `count` is added and the remainder
  // taken again: slot -1 of 3 messages gives -1, then 2, the last message. An empty programme
  // would divide by zero. The reference is valid as long as `programme` is.
  return programme.messages[static_cast<std::size_t>(((slot_number % count) + count) % count)];
}

// Takes text parts only; utc and file fields show up here once ResolveFields has made them text.
std::string SoundingTextOf(const Message& message, CharacterSet characters) {
  std::string texts;
  for (const Part& part : message.parts) {
    if (const auto* text = std::get_if<TextPart>(&part)) texts += (texts.empty() ? "" : " ") + text->text;
  }
  return SoundingText(FromUtf8(texts).bytes, characters);
}

// Replaces fields one for one, so number and order of the parts stay the same. The time sent comes
// from `planned_start`, while a file's age is measured against the clock at the moment of the
// call.
Message ResolveFields(const Message& message, std::chrono::system_clock::time_point planned_start,
                      CharacterSet characters, std::vector<FieldNote>& notes) {
  Message resolved;
  for (const Part& part : message.parts) {
    if (std::holds_alternative<UtcField>(part)) resolved.parts.emplace_back(TextPart{UtcText(planned_start)});
    else if (const auto* file = std::get_if<FileField>(&part))
      resolved.parts.emplace_back(TextPart{FileText(*file, characters, notes)});
    else resolved.parts.push_back(part);
  }
  return resolved;
}

void CheckFieldFiles(const Programme& programme) {
  for (const Message& message : programme.messages) {
    for (const Part& part : message.parts) {
      const auto* file = std::get_if<FileField>(&part);
      struct stat status {};
      // A path that stat cannot reach is passed over: the file may appear later, and FileText
      // decides then between fallback and error. It also repeats this check, as the path can
      // change in between.
      if (file && stat(file->path.c_str(), &status) == 0) RefuseIrregular(*file, status);
    }
  }
}

}  // namespace synthesis
