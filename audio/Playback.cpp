#include "audio/Playback.h"

#include <alsa/asoundlib.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>

#include "audio/Devices.h"
#include "audio/WaveFormat.h"

namespace audio {
namespace {

// Long enough for the stream not to run dry between writes: at 150 ms, PipeWire's PulseAudio server now and then
// lost part of a letter. A stop drops what is buffered, so it is still heard at once.
constexpr unsigned kLatency_us = 400'000;
// How often the wait for the last sample looks at the stop flag.
constexpr std::chrono::milliseconds kPollInterval{15};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// What an ALSA error means to someone at the transmitter; ALSA's own words follow it.
std::string_view MeaningOf(int error) {
  switch (-error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "No sound device found";
    case EBUSY:
      return "Sound device busy";
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "Sound server not reachable";
    case ETIMEDOUT:
      return "Sound server not answering";
    case EACCES:
    case EPERM:
      return "Sound device not permitted";
    case EIO:
    case EPIPE:
      return "Sound device failed";
    default:
      return "Sound could not be played";
  }
}

[[noreturn]] void ThrowAlsaError(const std::string& device, int error) {
  throw PlaybackError(std::string(MeaningOf(error)) + " (ALSA \"" + device + "\": " + snd_strerror(error) + ")");
}

void Check(const std::string& device, int result) {
  if (result < 0) ThrowAlsaError(device, result);
}

// A PCM may write into a pipe (ALSA's file plugin can), and a write into a pipe whose reader has gone raises SIGPIPE,
// which ends the process. While this object lives SIGPIPE is held back from the calling thread, so such a write
// fails with EPIPE and the playback fails like any other; a SIGPIPE raised meanwhile is taken back before the
// thread's mask is restored.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previousMask_);
  }
  ~SigpipeHeld() {
    if (!pendingBefore_) {
      const timespec now{};
      while (sigtimedwait(&sigpipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t sigpipe_;
  sigset_t previousMask_;
  bool pendingBefore_;
};

class StopFlag {
 public:
  explicit StopFlag(const std::atomic<bool>* stop) : stop_(stop) {}
  bool Raised() const { return stop_ != nullptr && stop_->load(); }

 private:
  const std::atomic<bool>* stop_;
};

// An underrun (the machine was too slow), a suspend or a signal: carry on where the sound stood.
void Recover(snd_pcm_t* pcm, const std::string& device, snd_pcm_sframes_t error) {
  Check(device, snd_pcm_recover(pcm, static_cast<int>(error), 1));
}

// Writes every frame; returns false if stopped. No write blocks for long: it waits for room in short steps,
// looking at the stop flag between them, and then writes no more than there is room for. A sound server may
// take a second or more to start a stream, and a write blocked meanwhile would not see a stop.
bool WriteFrames(snd_pcm_t* pcm, const std::string& device, const WaveSound& sound, const StopFlag& stop) {
  const std::size_t frameCount = sound.FrameCount();
  std::size_t framesWritten = 0;
  while (framesWritten < frameCount) {
    if (stop.Raised()) return false;
    const int ready = snd_pcm_wait(pcm, static_cast<int>(kPollInterval.count()));
    if (ready == 0) continue;
    const snd_pcm_sframes_t room_frames = ready < 0 ? ready : snd_pcm_avail_update(pcm);
    if (room_frames < 0) {
      Recover(pcm, device, room_frames);
      continue;
    }
    const auto chunk_frames = std::min<std::size_t>(static_cast<std::size_t>(room_frames), frameCount - framesWritten);
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm, sound.samples.data() + framesWritten * sound.block_align, chunk_frames);
    if (written < 0) {
      Recover(pcm, device, written);
      continue;
    }
    framesWritten += static_cast<std::size_t>(written);
  }
  return true;
}

std::chrono::microseconds DurationOf(snd_pcm_sframes_t frame_count, unsigned frames_per_second) {
  return std::chrono::microseconds(frame_count * 1'000'000LL / frames_per_second);
}

// Sleeps for `duration` in steps, returning false as soon as a stop is raised.
bool SleepUnlessStopped(std::chrono::microseconds duration, const StopFlag& stop) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    if (stop.Raised()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kPollInterval));
  }
  return !stop.Raised();
}

// Waits until the device has played what is still buffered; returns false if stopped meanwhile. The blocking
// drain cannot be interrupted, so it comes last, once the delay says there is nothing left to wait for.
bool WaitUntilPlayed(snd_pcm_t* pcm, const std::string& device, const StopFlag& stop, unsigned frames_per_second) {
  // A sound shorter than the buffer never reached the start threshold.
  if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) Check(device, snd_pcm_start(pcm));
  snd_pcm_sframes_t previous_delay_frames = std::numeric_limits<snd_pcm_sframes_t>::max();
  for (;;) {
    if (stop.Raised()) return false;
    snd_pcm_sframes_t delay_frames = 0;
    const int result = snd_pcm_delay(pcm, &delay_frames);
    // The buffer ran dry after the last frame: all of it has been played.
    if (result == -EPIPE) return true;
    Check(device, result);
    if (delay_frames <= 0) break;
    const auto delay = DurationOf(delay_frames, frames_per_second);
    if (delay_frames >= previous_delay_frames) {
      // A delay that no longer shrinks is latency beyond the buffer (a sound server's own mixing buffer, which it
      // may go on reporting after the end): it is waited out once.
      if (!SleepUnlessStopped(delay, stop)) return false;
      break;
    }
    previous_delay_frames = delay_frames;
    std::this_thread::sleep_for(
        std::clamp<std::chrono::microseconds>(delay, std::chrono::milliseconds(1), kPollInterval));
  }
  Check(device, snd_pcm_drain(pcm));
  return true;
}

}  // namespace

void PlayWaveImage(std::span<const std::uint8_t> waveImage, const std::string& device, const std::atomic<bool>* stop) {
  const WaveSound sound = ReadWaveImage(waveImage);
  CheckOutputDeviceName(device);
  const StopFlag stopFlag(stop);

  // Outlives the PCM, which may still write when it is closed.
  const SigpipeHeld sigpipeHeld;
  snd_pcm_t* opened = nullptr;
  Check(device, snd_pcm_open(&opened, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0));
  const Pcm pcm(opened);
  Check(device, snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, sound.channel_count,
                                   sound.frames_per_second, 1, kLatency_us));

  if (!WriteFrames(pcm.get(), device, sound, stopFlag) ||
      !WaitUntilPlayed(pcm.get(), device, stopFlag, sound.frames_per_second)) {
    snd_pcm_drop(pcm.get());
  }
}

}  // namespace audio
