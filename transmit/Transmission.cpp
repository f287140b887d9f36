#include "transmit/Transmission.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/Playback.h"
#include "audio/WaveFormat.h"

namespace transmit {
namespace {

using Clock = std::chrono::steady_clock;

// How often the waits look at the stop flag.
constexpr std::chrono::milliseconds kPollInterval{10};
// A sound server may take a second or more to start a stream; one that has not finished the sound this long after
// its length has hung, and PTT must not wait for it.
constexpr std::chrono::seconds kPlaybackMargin{5};
// After a stop, the time the sound is given to end by itself before it is left behind.
constexpr std::chrono::milliseconds kStopGrace{250};

// Returns false as soon as `stop` is raised.
bool WaitUnlessStopped(std::chrono::milliseconds duration, const std::atomic<bool>* stop) {
  const auto end = Clock::now() + duration;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (stop != nullptr && *stop) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kPollInterval));
  }
  return stop == nullptr || !*stop;
}

// One playback on a thread of its own. ALSA can block for most of a minute in a sound server that does not answer
// (in opening the device, or in dropping the sound after a stop), and neither a stop nor the release of PTT may
// wait for that. The thread owns copies of everything it uses, so that it can be left behind; its own stop flag
// then ends the sound as soon as ALSA lets it.
struct Playback {
  std::vector<std::uint8_t> image;
  std::string device;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
};

void Run(const std::shared_ptr<Playback>& playback) {
  try {
    audio::PlayWaveImage(playback->image, playback->device, &playback->stop);
  } catch (...) {
    playback->failure = std::current_exception();
  }
  {
    const std::lock_guard lock(playback->mutex);
    playback->done = true;
  }
  playback->ended.notify_all();
}

void Play(std::span<const std::uint8_t> image, std::chrono::milliseconds length, const std::string& device,
          const std::atomic<bool>* stop) {
  auto playback = std::make_shared<Playback>();
  playback->image.assign(image.begin(), image.end());
  playback->device = device;
  try {
    std::thread(Run, playback).detach();
  } catch (const std::system_error& error) {
    throw TransmitError(std::string("Sound could not be played: ") + error.what());
  }

  std::unique_lock lock(playback->mutex);
  const auto deadline = Clock::now() + length + kPlaybackMargin;
  while (!playback->done) {
    if (stop != nullptr && *stop) {
      playback->stop = true;
      playback->ended.wait_for(lock, kStopGrace, [&] { return playback->done; });
      return;
    }
    if (Clock::now() >= deadline) {
      playback->stop = true;
      throw TransmitError("Sound could not be played: the sound server did not play it in time");
    }
    playback->ended.wait_for(lock, kPollInterval);
  }
  if (playback->failure) std::rethrow_exception(playback->failure);
}

}  // namespace

void Transmit(std::span<const std::uint8_t> image, const std::string& device, Ptt& ptt,
              std::chrono::milliseconds lead, std::chrono::milliseconds tail, const std::atomic<bool>* stop) {
  std::chrono::milliseconds length{};
  try {
    // A malformed image fails before the transmitter is keyed.
    const audio::WaveSound sound = audio::ReadWaveImage(image);
    length = std::chrono::milliseconds(sound.FrameCount() * 1000 / sound.frames_per_second);
  } catch (const audio::PlaybackError& error) {
    throw TransmitError(error.what());
  }
  if (stop != nullptr && *stop) return;  // a stop that came first keys nothing
  KeyedPtt keyed(ptt);
  try {
    if (WaitUnlessStopped(lead, stop)) {
      Play(image, length, device, stop);
      WaitUnlessStopped(tail, stop);
    }
  } catch (const std::exception& failure) {
    const bool ownError = dynamic_cast<const TransmitError*>(&failure) != nullptr ||
                          dynamic_cast<const audio::PlaybackError*>(&failure) != nullptr;
    if (!ownError) throw;  // released by the guard on the way out
    std::string message = failure.what();
    try {
      keyed.Release();
    } catch (const TransmitError& release) {
      message += "; " + std::string(release.what());
    }
    throw TransmitError(message);
  }
  keyed.Release();
}

void Transmit(std::span<const std::uint8_t> image, const Station& station, const std::atomic<bool>* stop) {
  const std::unique_ptr<Ptt> ptt = MakePtt(station.ptt);
  // Without PTT there is no transmitter to wait for: the sound plays as soon as it is asked for.
  const bool keyed = station.ptt.type != PttType::None;
  Transmit(image, station.device, *ptt, std::chrono::milliseconds(keyed ? station.ptt.lead_ms : 0),
           std::chrono::milliseconds(keyed ? station.ptt.tail_ms : 0), stop);
}

}  // namespace transmit
