#include "settings/IniText.h"

#include <cstdint>
#include <limits>

namespace settings::ini {
namespace {

// The blanks dropped around names and values; line breaks never reach here.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Where one key's value sits in the text and where a missing key would go.
struct Place {
  bool keyFound = false;
  std::size_t valueBegin = 0;  // first byte after "=" and the blanks that follow it
  std::size_t valueEnd = 0;    // end of the line, before its CR LF or LF

  bool sectionFound = false;
  std::size_t insertAt = 0;           // just after the last key line (or the header) of the section's first occurrence
  bool insertNeedsLineBreak = false;  // that line is the last one and has no line ending
};

// A UTF-8 byte-order mark, which editors on Windows put before the first line; it belongs to no line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the line break that ends the line starting at `from` begins: a LF, a CR LF or a CR alone, as files from
// Unix, Windows and old Macs end their lines. The text's size when the last line has none.
std::size_t LineBreakAt(std::string_view content, std::size_t from) {
  const std::size_t at = content.find_first_of("\r\n", from);
  return at == std::string_view::npos ? content.size() : at;
}

std::size_t LineBreakLength(std::string_view content, std::size_t at) {
  if (at >= content.size()) return 0;
  return content.compare(at, 2, "\r\n") == 0 ? 2 : 1;
}

// Walks the lines once, stopping at the key's first occurrence. Lines before any header belong to no section; a
// line that is neither a header, a comment (";" or "#") nor "name=value" defines nothing.
Place Locate(std::string_view content, std::string_view section, std::string_view key) {
  Place place;
  bool inSection = false;
  bool inFirstOccurrence = false;
  std::size_t lineBegin = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (lineBegin < content.size()) {
    const std::size_t lineEnd = LineBreakAt(content, lineBegin);
    const bool hasLineBreak = lineEnd < content.size();
    const std::size_t nextLine = lineEnd + LineBreakLength(content, lineEnd);

    const std::string_view line = Trimmed(content.substr(lineBegin, lineEnd - lineBegin));
    const std::size_t closing = line.find(']');
    if (!line.empty() && line.front() == '[' && closing != std::string_view::npos) {
      inSection = SameName(Trimmed(line.substr(1, closing - 1)), section);
      inFirstOccurrence = inSection && !place.sectionFound;
      if (inFirstOccurrence) {
        place.sectionFound = true;
        place.insertAt = nextLine;
        place.insertNeedsLineBreak = !hasLineBreak;
      }
    } else if (!line.empty() && line.front() != ';' && line.front() != '#') {
      const std::size_t equals = line.find('=');
      if (inSection && equals != std::string_view::npos) {
        if (SameName(Trimmed(line.substr(0, equals)), key)) {
          place.keyFound = true;
          std::size_t valueBegin = static_cast<std::size_t>(line.data() - content.data()) + equals + 1;
          while (valueBegin < lineEnd && IsBlank(content[valueBegin])) ++valueBegin;
          place.valueBegin = valueBegin;
          place.valueEnd = lineEnd;
          return place;
        }
        if (inFirstOccurrence) {
          place.insertAt = nextLine;
          place.insertNeedsLineBreak = !hasLineBreak;
        }
      }
    }
    lineBegin = nextLine;
  }
  return place;
}

// The text's own line ending, as its first line ends.
std::string_view LineEndingOf(std::string_view content) {
  const std::size_t at = LineBreakAt(content, 0);
  return at == content.size() ? "\n" : content.substr(at, LineBreakLength(content, at));
}

std::string_view FirstLine(std::string_view value) { return value.substr(0, value.find_first_of("\r\n")); }

// The value as it goes into the file: quoted where the blanks or quotes a read drops belong to the value itself.
std::string FileForm(std::string_view value) {
  const std::string_view line = FirstLine(value);
  const bool needsQuotes =
      !line.empty() && (IsBlank(line.front()) || IsBlank(line.back()) ||
                        (line.size() >= 2 && IsQuote(line.front()) && line.front() == line.back()));
  if (!needsQuotes) return std::string(line);
  std::string quoted;
  quoted.append(1, '"').append(line).append(1, '"');
  return quoted;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key) {
  const Place place = Locate(content, section, key);
  if (!place.keyFound) return std::nullopt;
  std::string_view value = Trimmed(content.substr(place.valueBegin, place.valueEnd - place.valueBegin));
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kMaxValueLength));
}

std::string WithValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value) {
  const Place place = Locate(content, section, key);
  const std::string_view lineEnding = LineEndingOf(content);
  std::string result;
  if (place.keyFound) {
    result.append(content.substr(0, place.valueBegin));
    result.append(FileForm(value));
    result.append(content.substr(place.valueEnd));
    return result;
  }
  const std::string keyLine = std::string(key) + "=" + FileForm(value) + std::string(lineEnding);
  if (place.sectionFound) {
    result.append(content.substr(0, place.insertAt));
    if (place.insertNeedsLineBreak) result.append(lineEnding);
    result.append(keyLine);
    result.append(content.substr(place.insertAt));
    return result;
  }
  result.append(content);
  const bool lastLineOpen = content.size() > (content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0) &&
                            content.back() != '\n' && content.back() != '\r';
  if (lastLineOpen) result.append(lineEnding);
  result.append("[").append(section).append("]").append(lineEnding);
  result.append(keyLine);
  return result;
}

std::string_view StoredForm(std::string_view value) { return FirstLine(value).substr(0, kMaxValueLength); }

int ToInteger(std::string_view text, int fallback) { return ParseInteger(text).value_or(fallback); }

std::optional<int> ParseInteger(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  bool hex = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    pos = 2;
  } else {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
      hex = true;
      ++pos;
    }
  }
  if (pos == text.size()) return std::nullopt;

  // The magnitude may reach 2^31 for the most negative int; stop before anything larger.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  const int base = hex ? 16 : 10;
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = HexDigit(text[pos]);
    if (digit < 0 || digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return std::nullopt;
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (number > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace settings::ini
