// keyquill-render: writes the WAVE image Keyquill plays for a text, to a file or to standard output, for a
// repeater controller's ID file or for checking the sound with other tools.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "app/options/SoundOptions.h"
#include "synthesis/WaveImage.h"

namespace {

constexpr std::string_view kProgram = "keyquill-render";

constexpr std::string_view kUsage =
    "Usage: keyquill-render [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [-o FILE] TEXT\n"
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

// Writes beside the target and renames over it, so that the target is either the whole new image or what it
// was before; a failure leaves no temporary file behind. Returns 0 or the errno of the step that failed.
int ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporaryPath = folder + "." + name + ".XXXXXX";
  const int descriptor = mkstemp(temporaryPath.data());
  if (descriptor < 0) return errno;

  // mkstemp makes the file private; the image gets the mode any new file of this user would get.
  const mode_t mask = umask(0);
  umask(mask);
  int error = fchmod(descriptor, 0666 & ~mask) == 0 ? 0 : errno;
  if (error == 0) error = WriteAll(descriptor, bytes);
  if (error == 0 && fsync(descriptor) != 0) error = errno;
  if (close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporaryPath.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporaryPath.c_str());
  return error;
}

// A device or a pipe (/dev/null, a FIFO a controller reads) is written into: replacing it would put a plain file
// in its place. A symbolic link stays a link: the file it leads to is replaced. Anything else is replaced whole.
int WriteToPath(const std::string& path, std::span<const std::uint8_t> bytes) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return errno == ENOENT ? ReplaceFile(path, bytes) : errno;
  if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) || S_ISFIFO(target.st_mode)) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0) return errno;
    int error = WriteAll(descriptor, bytes);
    if (close(descriptor) != 0 && error == 0) error = errno;
    return error;
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errno;
  const std::string resolvedPath = resolved;
  free(resolved);
  return ReplaceFile(resolvedPath, bytes);
}

}  // namespace

int main(int argc, char** argv) {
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

  options::BuildWaveImage(request.sound);
  const bool toStandardOutput = request.outputPath == "-";
  const std::span<const std::uint8_t> image = synthesis::WaveImage->Bytes();
  const int error = toStandardOutput ? WriteAll(STDOUT_FILENO, image) : WriteToPath(request.outputPath, image);
  if (error != 0) {
    std::cerr << kProgram << ": cannot write " << (toStandardOutput ? "standard output" : request.outputPath)
              << ": " << std::strerror(error) << "\n";
    return 1;
  }
  return 0;
}
