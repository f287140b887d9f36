// A logger's text through the transmitter's queue, against the same sound played straight through the sound output,
// in the same run, into the sound server the environment names (PTT off):
// - from the datagram's sending to its sound's first frame leaving the server (its first tone follows 3 units of
//   leading silence later), against from a bare playback's start to its first frame leaving the server;
// - from the last sample heard (the server's own measure, which for a logger's text is its last key-up) to the '^'
//   reply's arrival, against from the same instant to a bare playback's end being told.
// Reports the medians and the worst of each, and the ratios of the medians; never fails on timing.
//
//   logger-queue-benchmark [TRIALS]   (default 20)

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/Playback.h"
#include "remote/JobSound.h"
#include "remote/Keyer.h"
#include "remote/Listener.h"
#include "tests/support/UdpClient.h"
#include "transmit/Transmitter.h"

namespace {

using SystemClock = std::chrono::system_clock;
using std::chrono::microseconds;
using namespace std::chrono_literals;

const synthesis::SoundSettings kStation{.unit_ms = 55, .tone_hz = 700, .left_volume = 20000, .right_volume = 20000};

struct Timings {
  std::vector<microseconds> toFirstFrame;
  std::vector<microseconds> endToTold;
};

microseconds Since(SystemClock::time_point from, SystemClock::time_point to) {
  return std::chrono::duration_cast<microseconds>(to - from);
}

microseconds Median(std::vector<microseconds> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

microseconds Worst(const std::vector<microseconds>& values) { return *std::max_element(values.begin(), values.end()); }

double Ms(microseconds value) { return static_cast<double>(value.count()) / 1000; }

void Report(const std::string& what, const std::vector<microseconds>& queue, const std::vector<microseconds>& bare) {
  std::cout << what << ": queue median " << Ms(Median(queue)) << " ms, worst " << Ms(Worst(queue))
            << " ms; bare playback median " << Ms(Median(bare)) << " ms, worst " << Ms(Worst(bare))
            << " ms; ratio of the medians " << Ms(Median(queue)) / std::max(Ms(Median(bare)), 0.001) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const transmit::Station station{.device = "default"};
  transmit::Transmitter transmitter({});
  remote::Listener listener({"127.0.0.1", 0});
  std::mutex mutex;
  std::optional<transmit::Report> lastReport;
  std::optional<remote::Keyer> keyer;
  keyer.emplace(
      remote::StationKeying{.unit_ms = kStation.unit_ms, .tone_hz = 700},
      remote::JobQueue{.submit =
                           [&](remote::Job job) {
                             const std::uint64_t id = job.id;
                             transmitter.Enqueue(station, {.sound = remote::SoundOf(job, kStation),
                                                           .ended = [&, id](const transmit::Report& report) {
                                                             {
                                                               const std::lock_guard lock(mutex);
                                                               lastReport = report;
                                                             }
                                                             keyer->JobEnded(id, remote::JobEnding::Sent);
                                                           }});
                           },
                       .abort_all = [&] { transmitter.AbortQueue(); }},
      [&](const remote::Peer& to, std::string_view bytes) { listener.Send(to, bytes); }, [](const std::string&) {});
  listener.Start([&](std::string_view datagram, const remote::Peer& from) { keyer->Receive(datagram, from); });
  const testsupport::UdpClient logger;

  remote::Job bareJob;
  bareJob.pieces = {{"e", kStation.unit_ms}};
  bareJob.tone_hz = 700;
  const synthesis::Sound bareSound = remote::SoundOf(bareJob, kStation);
  audio::Player player;

  Timings queue, bare;
  for (int trial = 0; trial < trials; ++trial) {
    const SystemClock::time_point sent = SystemClock::now();
    logger.SendTo("127.0.0.1", listener.Bound().port, "e^");
    const std::optional<std::string> reply = logger.Receive(10s);
    const SystemClock::time_point replied = SystemClock::now();
    std::optional<transmit::Report> report;
    {
      const std::lock_guard lock(mutex);
      report = lastReport;
    }
    if (!reply || !report || !report->first_tone || !report->ended) {
      std::cerr << "logger-queue-benchmark: no reply, or a report without its times, in trial " << trial << "\n";
      return 1;
    }
    queue.toFirstFrame.push_back(Since(sent, *report->first_tone));
    queue.endToTold.push_back(Since(*report->ended, replied));

    const SystemClock::time_point started = SystemClock::now();
    const auto playback =
        player.Start(station.device, audio::SharedBytes{bareSound.image, bareSound.image->Bytes()});
    playback->WaitPrepared(std::chrono::steady_clock::now() + 5s, {});
    playback->Go(std::nullopt);
    const std::optional<audio::Played> played = playback->WaitEnded(std::chrono::steady_clock::now() + 5s, {});
    const SystemClock::time_point told = SystemClock::now();
    if (!played || !played->aimed_frame_out) {
      std::cerr << "logger-queue-benchmark: the bare playback did not end in trial " << trial << "\n";
      return 1;
    }
    bare.toFirstFrame.push_back(Since(started, *played->aimed_frame_out));
    bare.endToTold.push_back(Since(played->ended, told));
    std::this_thread::sleep_for(100ms);  // past the hang time's wait for the next text, as often between texts
  }
  listener.Stop();
  std::cout << trials << " trials of \"e\" at 55 ms a unit\n";
  Report("to the first frame out", queue.toFirstFrame, bare.toFirstFrame);
  Report("last sample heard to told (the reply; the bare end)", queue.endToTold, bare.endToTold);
  return 0;
}
