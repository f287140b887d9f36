// keyquill-render: writes the WAVE image Keyquill plays for a text, to a file or to standard output, for a
// repeater controller's ID file or for checking the sound with other tools.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app/options/SoundOptions.h"
#include "app/process/StandardDescriptors.h"
#include "settings/FileAccess.h"
#include "synthesis/WaveImage.h"

namespace {

constexpr std::string_view kProgram = "keyquill-render";

constexpr std::string_view kUsage =
    "Usage: keyquill-render [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [--punctuation]\n"
    "                       [--keying classic|standard] [-o FILE] TEXT\n"
    "Writes TEXT in Morse code as the WAVE image Keyquill plays: 16-bit stereo PCM, 44100 frames per second.\n"
    "\n";
constexpr std::string_view kOwnOptionsHelp =
    "  -o FILE      write to FILE, replacing it whole; without -o, or with -o -, write to standard output\n";
constexpr std::string_view kExitStatusHelp =
    "Exit status: 0 written, 1 the output could not be written, 2 bad arguments (nothing written).\n";

struct Request {
  options::SoundRequest sound;
  std::string outputPath = "-";
};

Request ParseArguments(std::span<char*> arguments) {
  Request request;
  options::ParseArguments(arguments, request.sound, [&](std::string_view option, const options::NextValue& value) {
    if (option != "-o") return false;
    request.outputPath = value();
    return true;
  });
  if (request.sound.help || request.sound.version) return request;
  options::CheckText(request.sound);
  if (request.outputPath.empty()) throw options::UsageError{"-o needs a file name"};
  return request;
}

// Returns 0, or the errno of the first failed write.
int WriteAll(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!process::OpenStandardDescriptors()) return 1;
  Request request;
  try {
    request = ParseArguments(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const options::UsageError& error) {
    return options::ReportUsageError(kProgram, error);
  }
  if (request.sound.version) return options::PrintVersion(kProgram);
  if (request.sound.help) {
    std::cout << kUsage << options::kSoundOptionsHelp << kOwnOptionsHelp << options::kGeneralOptionsHelp
              << options::kTextHelp << kExitStatusHelp;
    return std::cout.flush() ? 0 : 1;
  }

  options::WarnOfSkippedCharacters(kProgram, request.sound);
  options::BuildWaveImage(request.sound);
  const bool toStandardOutput = request.outputPath == "-";
  const std::span<const std::uint8_t> image = synthesis::WaveImage->Bytes();
  std::error_code error;
  if (toStandardOutput) {
    error.assign(WriteAll(STDOUT_FILENO, image), std::generic_category());
  } else {
    try {
      settings::file::WriteFile(request.outputPath, image);
    } catch (const std::system_error& failure) {
      error = failure.code();
    }
  }
  if (error) {
    std::cerr << kProgram << ": cannot write " << (toStandardOutput ? "standard output" : request.outputPath)
              << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
