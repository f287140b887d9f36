// Renders one transmission of a programme of 60 minutes of carrier and one of a second with keyquill-render, each
// streamed to /dev/null by a process of its own, and reports the peak resident memory of each (the kernel's
// ru_maxrss at exit) and their ratio: the sound is made a piece at a time, so the ratio should be about 1. Then it
// renders the HF beacon chain's four dashes in this process and reports how far each dash's level, measured on its
// samples, lies from the 0, -10, -20 and -30 dB asked for, and each dash's length from one second.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Peak resident memory in kB of `render` writing the programme `written` to standard output, which leads to
// /dev/null (keyquill-render writes a file or standard output, never a device it is named).
long PeakResident_kB(const std::string& render, const fs::path& folder, const std::string& name,
                     const std::string& written) {
  const fs::path programme = folder / name;
  std::ofstream(programme) << written;
  std::vector<std::string> arguments{render, "-o", "-", "--programme", programme.string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t toNowhere;
  posix_spawn_file_actions_init(&toNowhere);
  posix_spawn_file_actions_addopen(&toNowhere, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, render.c_str(), &toNowhere, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&toNowhere);
  if (started != 0) {
    std::cerr << "cannot start " << render << "\n";
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << render << " failed on " << name << "\n";
    std::exit(1);
  }
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: programme-benchmark KEYQUILL_RENDER\n";
    return 2;
  }
  char folderTemplate[] = "/tmp/keyquill-programme-benchmark-XXXXXX";
  const fs::path folder = mkdtemp(folderTemplate);
  const long hour_kB = PeakResident_kB(argv[1], folder, "hour", "carrier 60 min\n");
  const long second_kB = PeakResident_kB(argv[1], folder, "second", "carrier 1 s\n");
  fs::remove_all(folder);
  std::cout << "peak resident memory: 60 min of carrier " << hour_kB << " kB, 1 s of carrier " << second_kB
            << " kB; ratio " << static_cast<double>(hour_kB) / second_kB << " (goal: about 1, and under 20 MB)\n";

  // The chain's dashes under the default sound, measured on the left channel's samples.
  const float volume = 30000;
  const synthesis::Message message = synthesis::HfChainPreset("4U1UN", 0).programme.messages[0];
  const auto image = synthesis::ProgrammeSound(message, {80, 850, volume, 0}).WholeImage();
  const auto bytes = image->Bytes();
  std::vector<double> samples;
  for (std::size_t at = synthesis::kWaveHeaderSize; at + 3 < bytes.size(); at += synthesis::kBytesPerFrame)
    samples.push_back(static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8)));
  // The dashes are the last four tones: runs of samples without 100 zeros in a row.
  std::vector<std::pair<std::size_t, std::size_t>> tones;  // first and last frame
  std::size_t last = 0;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    if (samples[j] == 0) continue;
    if (tones.empty() || j - last > 100) tones.push_back({j, j});
    tones.back().second = last = j;
  }
  const double asked_dB[] = {0, -10, -20, -30};
  double worstLevel_dB = 0;
  double worstLength_ms = 0;
  for (int dash = 0; dash < 4; ++dash) {
    const auto [first, end] = tones[tones.size() - 4 + static_cast<std::size_t>(dash)];
    double peak = 0;
    for (std::size_t j = first + (end - first) / 4; j < first + 3 * (end - first) / 4; ++j)
      peak = std::max(peak, std::abs(samples[j]));
    const double level_dB = 20 * std::log10(peak / volume);
    const double length_ms = (end - first + 1) * 1000.0 / synthesis::kFramesPerSecond;
    worstLevel_dB = std::max(worstLevel_dB, std::abs(level_dB - asked_dB[dash]));
    worstLength_ms = std::max(worstLength_ms, std::abs(length_ms - 1000));
    std::cout << "dash " << dash + 1 << ": " << level_dB << " dB (asked " << asked_dB[dash] << "), " << length_ms
              << " ms\n";
  }
  std::cout << "level step error: at most " << worstLevel_dB << " dB (goal: within 0.1); carrier length error: at most "
            << worstLength_ms << " ms (goal: within 1)\n";
  return 0;
}
