/*
 * Writes a keying as one line of space-separated whole numbers and reads it back. Whether a mark
 * is down or up is not written: the reader restores it from the mark's place, so the text is
 * faithful only for marks that alternate, starting with a key-down.
 */
#include "transmit/KeyMarksText.h"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace transmit {
namespace {

// The next number of `text` after `position` and the spaces before it; none at the end.
std::optional<int64_t> NextNumber(std::string_view text, std::size_t& position) {
  while (position < text.size() && text[position] == ' ') ++position;
  if (position == text.size()) return std::nullopt;
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data() + position, text.data() + text.size(), number);
  const auto next = static_cast<std::size_t>(end - text.data());
  // from_chars takes a minus sign and stops at the first character that does not fit, so "-5" and
  // "12x" are both refused here, as is a number too large for int64_t.
  if (error != std::errc{} || number < 0 || (next < text.size() && text[next] != ' ')) {
    std::string message(text.substr(position, text.find(' ', position) - position));
    message.insert(0, 1, '"');
    message += "\" in a keying is not a whole number of 0 or more";
    throw std::invalid_argument(message);
  }
  position = next;
  return number;
}

}  // namespace

std::string FormatKeyMarks(const KeyMarksText& keying) {
  std::string text = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(keying.first_key_down_at.time_since_epoch()).count());
  for (const synthesis::KeyMark& mark : keying.marks) {
    text += ' ';
    text += std::to_string(mark.frame);
  }
  return text;
}

KeyMarksText ParseKeyMarks(std::string_view text) {
  std::size_t position = 0;
  const std::optional<int64_t> instant = NextNumber(text, position);
  if (!instant) throw std::invalid_argument("A keying needs the instant of its first key-down");
  KeyMarksText keying{std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*instant)), {}};
  // A frame of 0 is still a value and does not end the loop. "1000 0 480" gives the instant 1000
  // ns, down at frame 0, up at frame 480.
  while (const std::optional<int64_t> frame = NextNumber(text, position))
    keying.marks.push_back({*frame, keying.marks.size() % 2 == 0});
  return keying;
}

}  // namespace transmit
