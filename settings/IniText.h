#pragma once

#include <optional>
#include <string>
#include <string_view>

// The INI text itself, without any file access: finding a key's value in the text of a file and building the
// text with one key set. Both work on any bytes (binary junk, NUL bytes, lines of any length). A line ends in LF,
// CR LF or CR alone; a UTF-8 byte-order mark before the first line is not part of it.
namespace settings::ini {

// The longest text a read hands back; longer values are cut to this many characters.
inline constexpr std::size_t kMaxValueLength = 2047;

// The value of the first line `key=value` under any header `[section]`, both names matched regardless of ASCII
// letter case. Blanks around names and value are dropped, then one pair of matching quotes ("..." or '...')
// around the value, then the value is cut to kMaxValueLength. Empty when no such key exists.
std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key);

// The text with `key` set to `value`: the first occurrence's value is replaced in place, or the key is added after
// the last key of the section's first occurrence, or the section is added at the end. Every other byte is kept.
// New lines take the line ending the text's first line ends in (LF for a text that has none). The value stops at its
// first line break, and is put in quotes when a read would otherwise change it (blanks at either end, or matching
// quotes around it), so that FindValue gives back what was written.
std::string WithValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value);

// The value as a read gives it back after a write: up to the first line break, cut to kMaxValueLength.
std::string_view StoredForm(std::string_view value);

// The integer a text spells, or `fallback`: optional leading spaces, an optional sign, then decimal digits, or
// hexadecimal digits after "$", "x" or "X"; a text longer than two characters that starts with "0x" or "0X" counts
// as starting with "$". Anything after the digits, no digits at all, or a number outside the 32-bit signed range
// gives `fallback`.
int ToInteger(std::string_view text, int fallback);
// The same, with nothing where ToInteger would give its fallback.
std::optional<int> ParseInteger(std::string_view text);

}  // namespace settings::ini
