// A programme's sound played a piece at a time as it is made, through the emitter a transmission's tone goes out by
// (transmit::AudioEmitter, its player's thread and the thread that makes the pieces ahead of it):
// - memory: the peak resident memory (VmHWM) of a process playing 60 minutes of carrier against one playing a
//   second of it, and against one playing a minute of it as a whole image, as the text's sound is played. Each is a
//   process of its own playing into an ALSA file PCM that writes to /dev/null and takes the samples faster than real
//   time: every piece of the hour is made and played through the same code as on the air, in seconds.
// - load: a programme of SECONDS played in real time into the test run's sound server with BURNERS CPU-burning
//   processes, in pieces and then as its whole image: the underruns ALSA told of for each, and the slowest piece
//   made against the sound the pieces are made ahead by.
//
//   playback-pieces-benchmark [SECONDS [BURNERS]]   (of carrier; defaults 20 and 4)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/Burners.h"
#include "transmit/AudioEmitter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const synthesis::SoundSettings kSound{80, 850, 30000, 0};

synthesis::Message MessageOf(const std::string& written) { return synthesis::ParseProgramme(written).messages[0]; }

// Plays `sound` through an AudioEmitter on `device`, as the transmitter does without PTT: at once, to its end.
audio::Played PlayThroughEmitter(const synthesis::Sound& sound, const std::string& device) {
  transmit::AudioEmitter emitter;
  transmit::Station station;
  station.device = device;
  const std::unique_ptr<transmit::Emission> emission = emitter.Start(station, sound);
  if (!emission->WaitPrepared(Clock::now() + 30s, {})) std::exit(1);
  emission->Go(std::nullopt);
  const auto length = std::chrono::seconds(sound.timeline.frame_count / synthesis::kFramesPerSecond);
  const std::optional<audio::Played> played = emission->WaitEnded(Clock::now() + length + 60s, {});
  if (!played) {
    std::cerr << "the sound did not end in time\n";
    std::exit(1);
  }
  return *played;
}

long PeakResident_kB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// The child's part: plays `written` in pieces, or as its whole image, into /dev/null and prints its peak resident
// memory in kB.
int PlayIntoNowhere(const std::string& written, bool whole) {
  const fs::path folder = fs::temp_directory_path() / ("keyquill-pieces-benchmark-" + std::to_string(getpid()));
  fs::create_directories(folder);
  long peak_kB = 0;
  {
    const testsupport::ScopedAlsaConfig alsa(folder / "asound.conf", testsupport::FileCapturePcm("nowhere", "/dev/null"));
    const synthesis::Message message = MessageOf(written);
    synthesis::Sound sound = synthesis::SoundInPieces(message, kSound);
    if (whole) sound = {synthesis::ProgrammeSound(message, kSound).WholeImage(), sound.timeline};
    PlayThroughEmitter(sound, "nowhere");
    peak_kB = PeakResident_kB();
  }
  fs::remove_all(folder);
  std::cout << peak_kB << "\n";
  return 0;
}

// Runs this program's child part in a process of its own: its peak resident memory in kB.
long ChildPeak_kB(const std::string& written, bool whole) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> arguments{"/proc/self/exe", "--play-into-nowhere", written, whole ? "whole" : "pieces"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (started != 0) std::exit(1);
  std::string said;
  char buffer[64];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.empty()) {
    std::cerr << "playing \"" << written << "\" failed\n";
    std::exit(1);
  }
  return std::stol(said);
}

// The longest time a piece of `sound` took to be made, kept while it plays.
struct SlowestPiece {
  std::atomic<long long> ns{0};
};

synthesis::Sound Timed(const synthesis::Sound& sound, std::shared_ptr<SlowestPiece> slowest) {
  synthesis::Sound timed = sound;
  timed.pieces = [made = sound.pieces, slowest] {
    return synthesis::NextPiece([next = made(), slowest] {
      const auto start = Clock::now();
      const auto piece = next();
      const long long took = std::chrono::nanoseconds(Clock::now() - start).count();
      for (long long was = slowest->ns; took > was && !slowest->ns.compare_exchange_weak(was, took);) {
      }
      return piece;
    });
  };
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--play-into-nowhere") return PlayIntoNowhere(argv[2], std::string(argv[3]) == "whole");
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const unsigned burner_count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;

  const long hour_kB = ChildPeak_kB("carrier 60 min\n", false);
  const long second_kB = ChildPeak_kB("carrier 1 s\n", false);
  const long whole_minute_kB = ChildPeak_kB("carrier 1 min\n", true);
  std::printf(
      "peak resident memory, played through the emitter into /dev/null faster than real time:\n"
      "  60 min of carrier in pieces %.1f MB, 1 s in pieces %.1f MB: ratio %.2f (goal: about 1, and under 20 MB)\n"
      "  1 min of carrier as a whole image %.1f MB (the hour would take 635 MB more than the second)\n",
      hour_kB / 1024.0, second_kB / 1024.0, static_cast<double>(hour_kB) / second_kB, whole_minute_kB / 1024.0);

  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::cout << "no test sound server (PULSE_SERVER): the playback under load is left out\n";
    return 0;
  }
  const synthesis::Message message = MessageOf("text dl0abc\ncarrier " + std::to_string(seconds) + " s\ntext k\n");
  const synthesis::Sound pieced = synthesis::SoundInPieces(message, kSound);
  const synthesis::Sound whole{synthesis::ProgrammeSound(message, kSound).WholeImage(), pieced.timeline};
  const auto slowest = std::make_shared<SlowestPiece>();
  audio::Played in_pieces;
  audio::Played as_whole;
  {
    const testsupport::Burners burners(burner_count);
    in_pieces = PlayThroughEmitter(Timed(pieced, slowest), audio::kDefaultDevice);
    as_whole = PlayThroughEmitter(whole, audio::kDefaultDevice);
  }
  const double piece_ms = 1000.0 * synthesis::ProgrammeSound::kPieceFrameCount / synthesis::kFramesPerSecond;
  std::printf(
      "%.1f s played in real time into the test sound server with %u CPU burners:\n"
      "  underruns ALSA told of: in pieces %d, as a whole image %d (goal: none in pieces, as many as whole)\n"
      "  pieces not made when the running stream had room for them: %d (goal: none)\n"
      "  slowest piece made %.2f ms, for a piece of %.0f ms, made about 1.5 s ahead: ratio %.4f (goal: well under 1)\n",
      static_cast<double>(pieced.timeline.frame_count) / synthesis::kFramesPerSecond, burner_count,
      in_pieces.underrun_count, as_whole.underrun_count, in_pieces.late_piece_count, slowest->ns / 1e6, piece_ms,
      slowest->ns / 1e6 / piece_ms);
  return 0;
}
