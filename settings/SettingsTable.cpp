/*
 * Turns the table's descriptions of settings into values and into text: reads and writes in one
 * INI section, range checks with warnings, and the wording of messages and help lines. The typed
 * Name and Missing overloads unpack a setting's fields for the private string versions, which
 * choose the wording by where the value came from. ReadNumber joins these paths: it fetches the
 * raw text, words its origin, parses it, and then takes the number, the default or the nearest
 * limit.
 */
#include "settings/SettingsTable.h"

#include <algorithm>
#include <cctype>

#include "settings/IniFile.h"
#include "settings/IniText.h"
#include "settings/Quoted.h"

namespace settings {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // Texts of different lengths compare unequal. The casts are needed because toupper is undefined
  // for negative values other than EOF, which a plain char from a UTF-8 character can be.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

constexpr std::size_t kHelpColumn = 15;

}  // namespace

std::string NumberSetting::Range() const {
  std::string range = std::to_string(minimum) + " to " + std::to_string(maximum);
  // A setting without a unit, such as kRigModel, ends at the number: "0 to 999999".
  if (!unit.empty()) range += " " + std::string(unit);
  return range;
}

// Gives the position in the list, so the order of the names matters to callers: ReadSendingChoices
// takes position 1 of kKeying as the standard keying. An unknown name gives nothing, and the
// caller chooses what that means.
std::optional<std::size_t> ChoiceSetting::Find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (EqualIgnoringCase(name, names[i])) return i;
  }
  return std::nullopt;
}

std::string ChoiceSetting::NameList() const {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "or" and those between by commas: two names give "Classic or
    // Standard", four give "SOUND, DTR, RTS or RIG".
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

std::string Origin::Name(std::string_view key, std::string_view noun, std::string_view option,
                         std::string_view value) const {
  // Quoted also cuts a long value, which keeps the message short whatever the input holds.
  const std::string quoted = Quoted(value);
  switch (kind_) {
    case Kind::CommandLine: return std::string(option) + " " + quoted;
    case Kind::File: return "the " + std::string(key) + " setting " + quoted + " in " + path_.string();
    case Kind::Dialog: break;
  }
  return "the " + std::string(noun) + " " + quoted;
}

std::string Origin::Missing(std::string_view key, std::string_view noun, std::string_view option) const {
  switch (kind_) {
    case Kind::CommandLine: return std::string(option);
    case Kind::File: return "a " + std::string(key) + " setting in " + path_.string();
    case Kind::Dialog: break;
  }
  return "a " + std::string(noun);
}

std::string Origin::Name(const NumberSetting& setting, std::string_view value) const {
  return Name(setting.key, setting.noun, setting.option, value);
}
std::string Origin::Name(const TextSetting& setting, std::string_view value) const {
  return Name(setting.key, setting.noun, setting.option, value);
}
std::string Origin::Name(const ChoiceSetting& setting, std::string_view value) const {
  return Name(setting.key, setting.noun, setting.option, value);
}
std::string Origin::Name(const DurationSetting& setting, std::string_view value) const {
  return Name(setting.key, setting.noun, setting.option, value);
}
std::string Origin::Name(const FineDurationSetting& setting, std::string_view value) const {
  return Name(setting.key, setting.noun, setting.option, value);
}
std::string Origin::Missing(const NumberSetting& setting) const {
  return Missing(setting.key, setting.noun, setting.option);
}
std::string Origin::Missing(const TextSetting& setting) const {
  return Missing(setting.key, setting.noun, setting.option);
}

std::string Capitalized(std::string text) {
  if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  return text;
}

// The range is not checked here: a file with Tone=5000 gives 5000, where ReadNumber gives 1200 and
// a warning.
int Read(const IniFile& ini, const NumberSetting& setting) {
  return ini.ReadInteger(kSection, setting.key, setting.fallback);
}

std::string Read(const IniFile& ini, const TextSetting& setting) { return ini.ReadString(kSection, setting.key, ""); }

void Write(IniFile& ini, const NumberSetting& setting, int value) { ini.WriteInteger(kSection, setting.key, value); }

void Write(IniFile& ini, const TextSetting& setting, std::string_view value) {
  ini.WriteString(kSection, setting.key, value);
}

NumberReading ReadNumber(const IniFile& ini, const NumberSetting& setting) {
  const std::string text = ini.ReadString(kSection, setting.key, "");
  // A key that is present but has an empty value ends here too, so it takes the default without a
  // warning.
  if (text.empty()) return {setting.fallback, std::nullopt};
  const std::string where = Capitalized(Origin::File(ini.FileName()).Name(setting, text));
  const std::optional<int> number = ini::ParseInteger(text);
  if (!number) {
    return {setting.fallback,
            where + " is not a whole number; the default, " + std::to_string(setting.fallback) + ", is used"};
  }
  if (!setting.Contains(*number)) {
    // For kTone, 1300 becomes 1200 and 20 becomes 500. A number too large for an int never gets
    // this far: ParseInteger gives nothing for it, so the default is used instead of the maximum.
    const int nearest = std::clamp(*number, setting.minimum, setting.maximum);
    return {nearest, where + " is out of range (" + setting.Range() + "); " + std::to_string(nearest) + " is used"};
  }
  return {*number, std::nullopt};
}

std::string HelpLine(std::string_view option_and_value, std::string_view description) {
  std::string line = "  " + std::string(option_and_value);
  // The extra 1 keeps at least one blank before the description. "  --tone HZ" has 11 characters
  // and is padded with 4 blanks; "  --every MINUTES" has 17, so its description starts on the next
  // line, in the same column.
  if (line.size() + 1 > kHelpColumn) {
    line += "\n";
    line.append(kHelpColumn, ' ');
  } else {
    line.append(kHelpColumn - line.size(), ' ');
  }
  return line + std::string(description) + "\n";
}

std::string HelpLine(const NumberSetting& setting) {
  return HelpLine(std::string(setting.option) + " " + std::string(setting.value_name),
                  std::string(setting.help) + ", " + setting.Range() + " (default " +
                      std::to_string(setting.fallback) + ")");
}

}  // namespace settings
