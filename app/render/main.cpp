// keyquill-render: writes the WAVE image Keyquill plays for a text, to a file or to standard output, for a
// repeater controller's ID file or for checking the sound with other tools.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app/options/SoundOptions.h"
#include "app/process/StandardDescriptors.h"
#include "settings/FileAccess.h"

namespace {

constexpr std::string_view kProgram = "keyquill-render";

constexpr std::string_view kUsage =
    "Usage: keyquill-render [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--punctuation]\n"
    "                       [--keying classic|standard] [-o FILE] TEXT\n"
    "Writes TEXT in Morse code as the WAVE image Keyquill plays: 16-bit stereo PCM, 44100 frames per second.\n"
    "\n";
constexpr std::string_view kOwnOptionsHelp =
    "  -o FILE      write to FILE, replacing it whole; without -o, or with -o -, write to standard output\n"
    "               (without -o, not to a terminal)\n";
constexpr std::string_view kExitStatusHelp =
    "Exit status: 0 written, 1 the output could not be written or there was not enough memory for the sound,\n"
    "2 bad arguments or standard output a terminal without -o (nothing written).\n";

struct Request {
  options::SoundRequest sound;
  std::string outputPath = "-";
  bool outputGiven = false;
};

Request ParseArguments(std::span<char*> arguments) {
  Request request;
  options::ParseArguments(arguments, request.sound, [&](std::string_view option, const options::NextValue& value) {
    if (option != "-o") return false;
    request.outputPath = value();
    request.outputGiven = true;
    return true;
  });
  if (request.sound.help || request.sound.version) return request;
  options::CheckText(request.sound);
  if (request.outputPath.empty()) throw options::UsageError{"-o needs a file name"};
  return request;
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

  options::WarnOfSkippedCharacters(kProgram, request.sound);
  std::shared_ptr<const synthesis::MemoryImage> sound;
  try {
    sound = options::BuildSound(request.sound);
  } catch (const std::bad_alloc&) {
    return options::ReportNotEnoughMemory(kProgram);
  }
  const bool toStandardOutput = request.outputPath == "-";
  const std::span<const std::uint8_t> image = sound->Bytes();
  try {
    if (toStandardOutput) {
      settings::file::WriteAll(STDOUT_FILENO, image);
    } else {
      settings::file::WriteFile(request.outputPath, image);
    }
  } catch (const std::system_error& failure) {
    std::string reason = settings::file::ReasonOf(failure);
    if (failure.code().value() == ENXIO) reason += " (-o - writes to standard output, which may lead there)";
    std::cerr << kProgram << ": cannot write " << (toStandardOutput ? "standard output" : request.outputPath)
              << ": " << reason << "\n";
    return 1;
  }
  return 0;
}
