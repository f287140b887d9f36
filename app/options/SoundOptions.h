#pragma once

// The command line that keyquill-render and keyquill-beacon share: the sound, set as in the window's Configure
// dialog and defaulting to a fresh installation, and the text. Each program adds options of its own.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/SettingsFile.h"
#include "settings/SettingsTable.h"
#include "synthesis/Keying.h"
#include "synthesis/MessageText.h"
#include "synthesis/MorseEncoder.h"
#include "synthesis/Sound.h"
#include "synthesis/WaveBuilder.h"

namespace options {

// A mistake in the arguments, told to the user in one line.
struct UsageError {
  std::string message;
};

// A whole-number option with its range from the settings table; `value` holds the default until the option is given.
struct WholeNumber {
  const settings::NumberSetting* setting;
  long value;
  bool given = false;  // on the command line, which overrides a settings file

  explicit WholeNumber(const settings::NumberSetting& number) : setting(&number), value(number.fallback) {}
  // Takes `text` as the value; throws UsageError unless it is plain digits within the range.
  void Set(std::string_view text);
};

// A count of something, 1 or more, given as a plain number.
long TakeCount(std::string_view option, std::string_view text);

// What both programs are asked to sound.
struct SoundRequest {
  WholeNumber unit{settings::kSpeed};
  WholeNumber tone{settings::kTone};
  WholeNumber left{settings::kLeftChannel};
  WholeNumber right{settings::kRightChannel};
  // Unset until given: a program may then take them from elsewhere, else they are off and classic.
  std::optional<synthesis::CharacterSet> characters;
  std::optional<synthesis::KeyingShape> keying;
  std::optional<std::string> text;  // UTF-8, as the terminal gives it
  bool help = false;
  bool version = false;
};

// The --help lines of the shared options, their descriptions in a column of 15, and of the text.
std::string SoundOptionsHelp();
// The --help lines of the options every program takes, ending the list of options.
inline constexpr std::string_view kGeneralOptionsHelp =
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options, for a TEXT that begins with -\n"
    "Every option's value may also be attached with \"=\": --unit=60.\n"
    "\n";
// The --help lines of TEXT.
std::string TextHelp();

// Gives the argument after an option, or throws UsageError when there is none.
using NextValue = std::function<std::string_view()>;
// Offered every option that is not one of the shared ones; returns false when the program does not know it either.
using OwnOption = std::function<bool(std::string_view option, const NextValue& value)>;

// Reads the arguments (the program name left out) into `request`: --unit, --tone, --left, --right, --help or -h,
// --version, "--" to end the options, and one TEXT; every other option goes to `ownOption`. A long option's value
// is the next argument or, written "--option=value", the text after the "=", for the shared options and the
// program's own alike; an option that takes no value refuses one attached. Throws UsageError.
void ParseArguments(std::span<char*> arguments, SoundRequest& request, const OwnOption& ownOption);

// Throws UsageError unless a TEXT was given that the main window's text box would take: at most 40 characters, each
// UTF-8 character counting one, and so each byte that is not UTF-8 (an 8-bit text counts a character a byte). A text
// too long is named as `source` ("TEXT", or the setting it came from).
void CheckText(const SoundRequest& request, std::string_view source = "TEXT");

// The TEXT as the encoder reads it, one byte per character.
synthesis::MessageText RequestText(const SoundRequest& request);

// Sets --punctuation and --keying from `choices` where they were not given.
void TakeSendingChoices(SoundRequest& request, const settings::SendingChoices& choices);

// TEXT as it sounds, for reports: what will not sound left out.
std::string SoundingText(const SoundRequest& request);

// The characters of TEXT that will not sound, named in one warning line on standard error; nothing when all sound.
void WarnOfSkippedCharacters(std::string_view program, const SoundRequest& request);

// The sound settings of the request: unit, tone, volumes, keying and characters.
synthesis::SoundSettings SoundSettingsOf(const SoundRequest& request);

// The image the window's build step would make: both channels at the tone, each at its volume.
synthesis::Sound BuildSound(const SoundRequest& request);

// Writes "<program> <version>" to standard output; returns the exit status, 0 or 1 when it could not be written.
int PrintVersion(std::string_view program);

// Writes "<program>: <message> (see <program> --help)" to standard error (process::ReportError) and returns the exit
// status 2.
int ReportUsageError(std::string_view program, const UsageError& error);

// For a build that failed with std::bad_alloc: writes "<program>: Not enough memory for the sound" to standard error
// and returns the exit status 1.
int ReportNotEnoughMemory(std::string_view program);

}  // namespace options
