/*
 * Turns command-line arguments into a SoundRequest and that request into a Morse sound.
 * ParseArguments fills the request, handing options it does not know to the calling program, and
 * CheckText then refuses a missing or overlong text. Keying and characters stay unset until an
 * option or TakeSendingChoices fills them, and the functions that use them supply the last
 * fallback. The text is kept as UTF-8 and converted on each use. Bad arguments are thrown as
 * UsageError, which the program's main passes to ReportUsageError for the message and exit status.
 */
#include "app/options/SoundOptions.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>

#include "app/Version.h"
#include "app/process/Diagnostics.h"
#include "settings/Quoted.h"
#include "synthesis/WaveBuilder.h"

namespace options {
namespace {

// The match is exact and case-sensitive, so "Classic" is refused.
synthesis::KeyingShape KeyingNamed(std::string_view name) {
  if (name == "classic") return synthesis::KeyingShape::Classic;
  if (name == "standard") return synthesis::KeyingShape::Standard;
  throw UsageError{"--keying takes classic or standard; " + settings::Quoted(name) + " is neither"};
}

// One fallback shared by the warning, the reported text and the sound settings, so that they agree
// on which characters sound.
synthesis::CharacterSet Characters(const SoundRequest& request) {
  return request.characters.value_or(synthesis::CharacterSet::LettersAndDigits);
}

}  // namespace

// Assigns only after both checks pass, so a refused text leaves the earlier value and `given` as
// they were.
void WholeNumber::Set(std::string_view text) {
  const std::string option(setting->option);
  const std::string range = setting->Range();
  long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars alone is too lenient: it reads "60x" as 60 without an error and accepts "-5".
  // Requiring digits throughout refuses both.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw UsageError{option + " takes a whole number, " + range + "; " + settings::Quoted(text) + " is not one"};
  // Digits too many for a long leave `number` at 0, so the error code is tested as well as the
  // range.
  if (error != std::errc{} || !setting->Contains(number))
    throw UsageError{option + " " + settings::Shortened(text) + " is out of range: " + range};
  value = number;
  given = true;
}

// Capped at the largest int although it returns long, so a caller may cast the result to int
// without loss, as keyquill-render does for --slot.
long TakeCount(std::string_view option, std::string_view text) {
  long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || error != std::errc{} || number < 1 || number > std::numeric_limits<int>::max())
    throw UsageError{std::string(option) + " takes a whole number, 1 to " +
                     std::to_string(std::numeric_limits<int>::max()) + "; " + settings::Quoted(text) + " is not one"};
  return number;
}

std::string TextHelp() {
  return "TEXT has at most " + std::to_string(settings::kLastText.max_characters) +
         " characters. Letters, digits and spaces sound, and with --punctuation the punctuation and\n"
         "prosigns; any other character is named in a warning on standard error and skipped.\n";
}

// The continuation lines inside the last two descriptions carry their own 15 spaces to stay in the
// column. The default named for --keying has to match the fallback in SoundSettingsOf.
std::string SoundOptionsHelp() {
  return settings::HelpLine(settings::kSpeed) + settings::HelpLine(settings::kTone) +
         settings::HelpLine(settings::kLeftChannel) + settings::HelpLine(settings::kRightChannel) +
         settings::HelpLine("--punctuation", "also send the punctuation . , : ? ' - / ( ) \" = + @ and the prosigns "
                                             "<AR> <AS> <BT> <KN>\n               <SK> <SN>") +
         settings::HelpLine("--keying KEYING",
                            "classic (the default: 4 units between letters, 9 between words, soft 23 ms edges inside\n"
                            "               each tone) or standard (ITU spacing of 3 and 7 units, 5 ms edges on the "
                            "unit's instants)");
}

void ParseArguments(std::span<char*> arguments, SoundRequest& request, const OwnOption& ownOption) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // A lone "-" is too short to be an option and counts as TEXT, as does everything after "--".
    if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      // "--option=value" is "--option" with its value attached; the value may itself hold "=".
      std::optional<std::string_view> attached;
      // Splits at the first "=", so "--programme=a=b" gives the value "a=b". A single-dash option
      // is left whole.
      if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != argument.npos) {
        attached = argument.substr(equals + 1);
        argument = argument.substr(0, equals);
      }
      bool attachedTaken = false;
      // Called only by options that take a value. It advances the loop's own index, so the loop
      // does not read that value again as an option or TEXT; a next argument that starts with "-"
      // is taken too, which lets "-o -" work.
      const NextValue value = [&]() -> std::string_view {
        if (attached) {
          attachedTaken = true;
          return *attached;
        }
        if (i + 1 == arguments.size()) throw UsageError{std::string(argument) + " needs a value"};
        return arguments[++i];
      };
      if (argument == "--") optionsEnded = true;
      else if (argument == "--help" || argument == "-h") request.help = true;
      else if (argument == "--version") request.version = true;
      else if (argument == "--unit") request.unit.Set(value());
      else if (argument == "--tone") request.tone.Set(value());
      else if (argument == "--left") request.left.Set(value());
      else if (argument == "--right") request.right.Set(value());
      else if (argument == "--punctuation") request.characters = synthesis::CharacterSet::WithPunctuation;
      else if (argument == settings::kKeying.option) request.keying = KeyingNamed(value());
      else if (!ownOption(argument, value)) throw UsageError{"unknown option " + settings::Quoted(argument)};
      // Can be tested only after the chain, once the option has had its chance to call `value`:
      // "--help=yes" ends here, and so does a program's own option that ignored its value.
      if (attached && !attachedTaken) throw UsageError{std::string(argument) + " takes no value"};
    } else if (request.text) {
      throw UsageError{"more than one TEXT: " + settings::Quoted(*request.text) + " and " + settings::Quoted(argument) +
                       "; a message with spaces goes in quotes"};
    } else {
      request.text = std::string(argument);
    }
  }
}

void CheckText(const SoundRequest& request, std::string_view source) {
  // Tested first because RequestText turns a missing text into an empty one, which would pass the
  // length check.
  if (!request.text) throw UsageError{"no TEXT given"};
  // Characters, as the window counts them, not bytes: the message holds one byte per character.
  const std::size_t characterCount = RequestText(request).bytes.size();
  if (characterCount > settings::kLastText.max_characters)
    throw UsageError{std::string(source) + " has " + std::to_string(characterCount) +
                     " characters; a message has at most " + std::to_string(settings::kLastText.max_characters)};
}

synthesis::MessageText RequestText(const SoundRequest& request) { return synthesis::FromUtf8(request.text.value_or("")); }

// Call after ParseArguments: what the command line set wins over `choices`. Afterwards both fields
// are set, so the later fallbacks no longer apply and a second call changes nothing.
void TakeSendingChoices(SoundRequest& request, const settings::SendingChoices& choices) {
  if (!request.characters)
    request.characters = choices.punctuation ? synthesis::CharacterSet::WithPunctuation
                                             : synthesis::CharacterSet::LettersAndDigits;
  if (!request.keying)
    request.keying = choices.standardKeying ? synthesis::KeyingShape::Standard : synthesis::KeyingShape::Classic;
}

std::string SoundingText(const SoundRequest& request) {
  return synthesis::SoundingText(RequestText(request).bytes, Characters(request));
}

void WarnOfSkippedCharacters(std::string_view program, const SoundRequest& request) {
  const std::string skipped = synthesis::SkippedCharacterList(RequestText(request), Characters(request));
  if (!skipped.empty()) process::ReportWarning(program, "these characters will not sound: " + skipped);
}

synthesis::SoundSettings SoundSettingsOf(const SoundRequest& request) {
  // The casts are needed because braces refuse an implicit narrowing from long.
  return {static_cast<int32_t>(request.unit.value), static_cast<float>(request.tone.value),
          static_cast<float>(request.left.value), static_cast<float>(request.right.value),
          request.keying.value_or(synthesis::KeyingShape::Classic), Characters(request)};
}

// Does not check the text's length; CheckText has to come first. Running out of memory surfaces as
// std::bad_alloc, which main answers with ReportNotEnoughMemory.
synthesis::Sound BuildSound(const SoundRequest& request) {
  return synthesis::BuildMarkedSound(SoundSettingsOf(request), RequestText(request).bytes);
}

int PrintVersion(std::string_view program) {
  std::cout << program << ' ' << app::kVersion << '\n';
  // Buffered output may fail only when flushed, so the status is decided after the flush.
  return std::cout.flush() ? 0 : 1;
}

int ReportUsageError(std::string_view program, const UsageError& error) {
  process::ReportError(program, error.message + " (see " + std::string(program) + " --help)");
  return 2;
}

int ReportNotEnoughMemory(std::string_view program) {
  process::ReportError(program, synthesis::kNotEnoughMemory);
  return 1;
}

}  // namespace options
