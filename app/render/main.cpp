// keyquill-render: writes the WAVE image Keyquill plays for a text, to a file or to standard output, for a
// repeater controller's ID file or for checking the sound with other tools.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/FixedMessage.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace {

constexpr std::string_view kProgram = "keyquill-render";
constexpr std::size_t kLongestMessage = 40;  // what the main window's text box takes

constexpr std::string_view kHelp =
    "Usage: keyquill-render [--unit MS] [--tone HZ] [--left VOL] [--right VOL] [-o FILE] TEXT\n"
    "Writes TEXT in Morse code as the WAVE image Keyquill plays: 16-bit stereo PCM, 44100 frames per second.\n"
    "\n"
    "  --unit MS    length of one Morse unit in milliseconds, 55 to 110 (default 80)\n"
    "  --tone HZ    tone frequency in hertz, 500 to 1200 (default 850)\n"
    "  --left VOL   left channel volume in sample steps, 0 to 32767 (default 30000)\n"
    "  --right VOL  right channel volume in sample steps, 0 to 32767 (default 0)\n"
    "  -o FILE      write to FILE, replacing it whole; without -o, or with -o -, write to standard output\n"
    "  --help       show this text and exit\n"
    "  --           end of options, for a TEXT that begins with -\n"
    "\n"
    "TEXT has at most 40 characters. Letters, digits and spaces sound; other characters are skipped.\n"
    "Exit status: 0 written, 1 the output could not be written, 2 bad arguments (nothing written).\n";

struct Setting {
  std::string_view option;
  std::string_view what;
  long minimum;
  long maximum;
  long value;
};

struct Request {
  Setting unit{"--unit", "milliseconds", 55, 110, 80};
  Setting tone{"--tone", "hertz", 500, 1200, 850};
  Setting left{"--left", "sample steps", 0, 32767, 30000};
  Setting right{"--right", "sample steps", 0, 32767, 0};
  std::string outputPath = "-";
  std::optional<std::string> text;
  bool help = false;
};

struct UsageError {
  std::string message;
};

void SetWholeNumber(Setting& setting, std::string_view text) {
  const auto range = std::to_string(setting.minimum) + " to " + std::to_string(setting.maximum);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw UsageError{std::string(setting.option) + " takes a whole number of " + std::string(setting.what) + ", " +
                     range + "; \"" + std::string(text) + "\" is not one"};
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || value < setting.minimum || value > setting.maximum)
    throw UsageError{std::string(setting.option) + " " + std::string(text) + " is out of range: " + range + " " +
                     std::string(setting.what)};
  setting.value = value;
}

Request ParseArguments(std::span<char*> arguments) {
  Request request;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 == arguments.size()) throw UsageError{std::string(argument) + " needs a value"};
      return arguments[++i];
    };
    if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      if (argument == "--") optionsEnded = true;
      else if (argument == "--help" || argument == "-h") request.help = true;
      else if (argument == "--unit") SetWholeNumber(request.unit, value());
      else if (argument == "--tone") SetWholeNumber(request.tone, value());
      else if (argument == "--left") SetWholeNumber(request.left, value());
      else if (argument == "--right") SetWholeNumber(request.right, value());
      else if (argument == "-o") request.outputPath = value();
      else throw UsageError{"unknown option \"" + std::string(argument) + "\""};
    } else if (request.text) {
      throw UsageError{"more than one TEXT: \"" + *request.text + "\" and \"" + std::string(argument) +
                       "\"; a message with spaces goes in quotes"};
    } else {
      request.text = std::string(argument);
    }
  }
  if (request.help) return request;
  if (!request.text) throw UsageError{"no TEXT given"};
  if (request.text->size() > kLongestMessage)
    throw UsageError{"TEXT has " + std::to_string(request.text->size()) + " characters; a message has at most " +
                     std::to_string(kLongestMessage)};
  if (request.outputPath.empty()) throw UsageError{"-o needs a file name"};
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

}  // namespace

int main(int argc, char** argv) {
  Request request;
  try {
    request = ParseArguments(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const UsageError& error) {
    std::cerr << kProgram << ": " << error.message << " (see " << kProgram << " --help)\n";
    return 2;
  }
  if (request.help) {
    std::cout << kHelp;
    return std::cout.flush() ? 0 : 1;
  }

  synthesis::LeftFreq = static_cast<float>(request.tone.value);
  synthesis::RightFreq = static_cast<float>(request.tone.value);
  synthesis::LeftVolume = static_cast<float>(request.left.value);
  synthesis::RightVolume = static_cast<float>(request.right.value);
  synthesis::NoProgress progress;
  synthesis::NoEvents events;
  synthesis::CreateSineWave(static_cast<int32_t>(request.unit.value), synthesis::FixedMessage(*request.text),
                            progress, events);

  const bool toStandardOutput = request.outputPath == "-";
  const std::span<const std::uint8_t> image = synthesis::WaveImage->Bytes();
  const int error = toStandardOutput ? WriteAll(STDOUT_FILENO, image) : ReplaceFile(request.outputPath, image);
  if (error != 0) {
    std::cerr << kProgram << ": cannot write " << (toStandardOutput ? "standard output" : request.outputPath)
              << ": " << std::strerror(error) << "\n";
    return 1;
  }
  return 0;
}
