// keyquill-render: writes the WAVE image Keyquill plays for a text, or for one transmission of a beacon programme,
// to a file or to standard output, for a repeater controller's ID file or for checking the sound with other tools.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/options/ProgrammeOptions.h"
#include "app/options/SoundOptions.h"
#include "app/process/StandardDescriptors.h"
#include "app/process/Diagnostics.h"
#include "settings/FileAccess.h"
#include "settings/ProgrammeSetting.h"
#include "synthesis/MessageText.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"

namespace {

constexpr std::string_view kProgram = "keyquill-render";

constexpr std::string_view kUsage =
    "Usage: keyquill-render [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--punctuation]\n"
    "                       [--keying classic|standard] [-o FILE] TEXT\n"
    "       keyquill-render [sound options] [-o FILE] [--turn N] --programme FILE\n"
    "       keyquill-render [sound options] [-o FILE] [--turn N] --preset hf-chain CALL [--slot N]\n"
    "       keyquill-render [sound options] [-o FILE] --preset vhf CALL LOCATOR [even|odd]\n"
    "Writes TEXT in Morse code, or one transmission of a beacon programme, as the WAVE image Keyquill plays:\n"
    "16-bit stereo PCM, 44100 frames per second.\n"
    "\n";
constexpr std::string_view kOwnOptionsHelp =
    "  -o FILE      write to FILE, replacing it whole; without -o, or with -o -, write to standard output\n"
    "               (without -o, not to a terminal)\n"
    "  --programme FILE\n"
    "               send the programme that FILE holds (at most 64 KiB; see the manual page for its form)\n"
    "  --preset hf-chain CALL\n"
    "               the NCDXF/IARU HF beacon chain's programme for CALL: a band each transmission\n"
    "  --slot N     the HF chain slot of CALL, 1 to 18, for a call that is not in the chain\n"
    "  --preset vhf CALL LOCATOR [even|odd]\n"
    "               the IARU Region 1 VHF/UHF beacon's programme: CALL and LOCATOR, then 25 s of carrier\n"
    "  --turn N     the programme's N-th transmission (the messages in turn, from 1; the default 1)\n";
constexpr std::string_view kExitStatusHelp =
    "Exit status: 0 written, 1 the output could not be written or there was not enough memory for the sound,\n"
    "2 bad arguments, a programme that cannot be sent, or standard output a terminal without -o (nothing\n"
    "written).\n";

struct Request {
  options::SoundRequest sound;
  std::string outputPath = "-";
  bool outputGiven = false;
  std::optional<std::string> programmePath;
  std::optional<options::PresetRequest> preset;
  int slot = 0;   // 0: the one the HF chain gives the call
  long turn = 1;
};

Request ParseArguments(std::span<char*> givenArguments) {
  Request request;
  std::vector<char*> arguments(givenArguments.begin(), givenArguments.end());
  request.preset = options::TakePreset(arguments);
  options::ParseArguments(arguments, request.sound, [&](std::string_view option, const options::NextValue& value) {
    if (option == "-o") {
      request.outputPath = value();
      request.outputGiven = true;
    } else if (option == "--programme") {
      request.programmePath = value();
    } else if (option == "--slot") {
      request.slot = static_cast<int>(options::TakeCount(option, value()));
    } else if (option == "--turn") {
      request.turn = options::TakeCount(option, value());
    } else {
      return false;
    }
    return true;
  });
  if (request.sound.help || request.sound.version) return request;
  if (request.outputPath.empty()) throw options::UsageError{"-o needs a file name"};
  if (request.preset && request.programmePath)
    throw options::UsageError{"--preset and --programme both given; give one"};
  if (request.slot != 0 && !(request.preset && request.preset->name == options::kHfChainPreset))
    throw options::UsageError{"--slot is for --preset hf-chain"};
  if (request.preset || request.programmePath) {
    if (request.sound.text)
      throw options::UsageError{"a TEXT and a programme both given; put the text in the programme"};
    return request;
  }
  options::CheckText(request.sound);
  return request;
}

// The sound of the transmission the request asks for; throws ProgrammeError for one that cannot be sent.
std::unique_ptr<synthesis::ProgrammeSound> ProgrammeTransmission(const Request& request) {
  const synthesis::SoundSettings sound = options::SoundSettingsOf(request.sound);
  std::optional<synthesis::Preset> preset;
  if (request.preset) {
    preset = options::PresetOf(*request.preset, request.slot);
    synthesis::CheckFitsSlot(*preset, sound);
  }
  const synthesis::Programme programme =
      preset ? preset->programme : settings::ReadProgrammeFile(*request.programmePath);
  synthesis::CheckFieldFiles(programme);
  std::vector<synthesis::FieldNote> notes;
  const synthesis::Message message =
      synthesis::ResolveFields(synthesis::MessageForSlot(programme, request.turn - 1),
                               std::chrono::system_clock::now(), sound.characters, notes);
  for (const synthesis::FieldNote& note : notes) process::ReportWarning(kProgram, note.text);
  const std::string skipped =
      synthesis::SkippedCharacterList(synthesis::FromUtf8(options::TextsOf(message)), sound.characters);
  if (!skipped.empty()) process::ReportWarning(kProgram, "these characters will not sound: " + skipped);
  return std::make_unique<synthesis::ProgrammeSound>(message, sound);
}

}  // namespace

int main(int argc, char** argv) {
  if (!process::OpenStandardDescriptors()) return 1;
  // A reader of the pipe that goes away (head, a controller that stops) makes the write fail with EPIPE, reported
  // like any failed write, instead of ending the program without a word.
  signal(SIGPIPE, SIG_IGN);
  Request request;
  try {
    request = ParseArguments(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  }
  if (request.sound.version) return options::PrintVersion(kProgram);
  if (request.sound.help) {
    std::cout << kUsage << options::SoundOptionsHelp() << kOwnOptionsHelp << options::kGeneralOptionsHelp
              << options::TextHelp() << kExitStatusHelp;
    return std::cout.flush() ? 0 : 1;
  }

  // The image would be noise on a terminal, and its bytes could change the terminal's settings.
  if (!request.outputGiven && isatty(STDOUT_FILENO))
    return options::ReportUsageError(
        kProgram, {"standard output is a terminal; write to a file with -o FILE, or give -o - to write there anyway"});

  // A text is one image built whole, as the window builds it; a programme's transmission is written a piece at a
  // time as it is made, its sizes in the header known before the first sample, so that an hour of carrier takes no
  // more memory than a second.
  std::shared_ptr<const synthesis::MemoryImage> sound;
  std::unique_ptr<synthesis::ProgrammeSound> transmission;
  try {
    if (request.preset || request.programmePath) {
      transmission = ProgrammeTransmission(request);
    } else {
      options::WarnOfSkippedCharacters(kProgram, request.sound);
      sound = options::BuildSound(request.sound).image;
    }
  } catch (const synthesis::ProgrammeError& refusal) {
    process::ReportError(kProgram, refusal.what());
    return 2;
  } catch (const std::bad_alloc&) {
    return options::ReportNotEnoughMemory(kProgram);
  }
  const bool toStandardOutput = request.outputPath == "-";
  try {
    if (transmission && toStandardOutput) {
      for (auto piece = transmission->NextPiece(); !piece.empty(); piece = transmission->NextPiece())
        settings::file::WriteAll(STDOUT_FILENO, piece);
    } else if (transmission) {
      settings::file::WriteFile(request.outputPath, [&] { return transmission->NextPiece(); });
    } else if (toStandardOutput) {
      settings::file::WriteAll(STDOUT_FILENO, sound->Bytes());
    } else {
      settings::file::WriteFile(request.outputPath, sound->Bytes());
    }
  } catch (const std::system_error& failure) {
    std::string reason = settings::file::ReasonOf(failure);
    if (failure.code().value() == ENXIO) reason += " (-o - writes to standard output, which may lead there)";
    std::cerr << kProgram << ": cannot write " << (toStandardOutput ? "standard output" : request.outputPath)
              << ": " << reason << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    return options::ReportNotEnoughMemory(kProgram);
  }
  return 0;
}
