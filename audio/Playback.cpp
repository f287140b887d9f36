#include "audio/Playback.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/Alsa.h"
#include "audio/Devices.h"
#include "audio/StopWake.h"

namespace audio {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Long enough for the stream not to run dry between writes: at 150 ms, PipeWire's PulseAudio server now and then
// lost part of a letter. A stop drops what is buffered, so it is still heard at once.
constexpr unsigned kLatency_us = 400'000;
// A wait for room in the buffer wakes after this at the latest, should a plugin's poll descriptor stay quiet.
constexpr std::chrono::milliseconds kLongestPoll{100};
// After a stop, the time the player's thread is given to end before a Player's destructor leaves it behind: a
// stopped sound ends at once, and a thread that ALSA holds must not hold up the end of the program.
constexpr std::chrono::milliseconds kThreadEndGrace{100};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { Alsa().snd_pcm_close(pcm); }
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

// What to do about it, in the window and with keyquill-beacon alike; empty where there is nothing to say.
std::string_view RemedyFor(int error) {
  switch (-error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "is it plugged in? Choose an output that is listed (File → Sound Output..., keyquill-beacon "
             "--list-devices)";
    case EBUSY:
      return "another program holds it: end that program, or choose an output the sound server mixes (default, "
             "pulse or pipewire)";
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "is PulseAudio or PipeWire running for this user?";
    case ETIMEDOUT:
      return "restart the sound server, or choose a sound card's output";
    case EACCES:
    case EPERM:
      return "add the user to the audio group (sudo adduser $USER audio) and log in again";
    case EIO:
    case EPIPE:
      return "was it unplugged, or has the program reading it ended?";
    default:
      return "";
  }
}

// One line: what it means, the device, ALSA's words and the first of its library's messages, then what to do.
[[noreturn]] void ThrowAlsaError(const std::string& device, int error) {
  // Out of memory, a sound library says other things; its remedy is not theirs.
  const std::optional<std::string> notEnoughMemory = NotEnoughMemory("play the sound");
  std::string message = notEnoughMemory.value_or(std::string(MeaningOf(error))) + " (ALSA \"" + device + "\": " +
                        Alsa().snd_strerror(error);
  if (const std::string said = AlsaMessages::TakeFirst(); !said.empty()) message += "; " + said;
  message += ")";
  if (const std::string_view remedy = RemedyFor(error); !notEnoughMemory && !remedy.empty())
    message += ": " + std::string(remedy);
  throw PlaybackError(message);
}

void Check(const std::string& device, long result) {
  if (result < 0) ThrowAlsaError(device, static_cast<int>(result));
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

snd_pcm_sframes_t FramesIn(std::chrono::nanoseconds duration, unsigned frames_per_second) {
  return static_cast<snd_pcm_sframes_t>(std::llround(static_cast<double>(duration.count()) * frames_per_second / 1e9));
}

// What an image's pieces threw, as the playback's failure: one line for a status line, like a device's.
[[noreturn]] void RethrowAsPlaybackError() {
  try {
    throw;
  } catch (const PlaybackError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw PlaybackError("Not enough memory for the sound");
  } catch (const std::exception& error) {
    throw PlaybackError(std::string("Sound could not be played: ") + error.what());
  }
}

// The samples of an image made a piece at a time, made on a thread of their own ahead of the stream that writes
// them: at most kChunksAhead chunks of kChunkFrames wait their turn, some 1.5 s of sound, so that making a piece
// never holds the stream and what a playback holds does not grow with its length.
class Feed {
 public:
  static constexpr std::size_t kChunkFrames = 16384;
  static constexpr std::size_t kChunksAhead = 4;

  // `first` is what the first piece holds of the `sample_byte_count` sample bytes; `pieces` gives the rest.
  Feed(const WaveSound& first, std::uint64_t sample_byte_count, NextPiece pieces)
      : chunk_bytes_(kChunkFrames * first.block_align),
        first_(first.samples),
        left_bytes_(sample_byte_count),
        pieces_(std::move(pieces)),
        thread_([this](std::stop_token stop) { Make(stop); }) {}
  ~Feed() { thread_.request_stop(); }  // joined by the jthread's own destructor, after the stop wakes it
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The next chunk of samples, waiting for it to be made (`waited` says whether it had to): empty at the end,
  // nothing on a stop. The chunk before it is given back. Throws PlaybackError when the pieces failed or ran short
  // of the data chunk.
  std::optional<std::span<const std::uint8_t>> Next(std::stop_token stop, bool& waited) {
    std::unique_lock lock(mutex_);
    if (taken_) {
      spare_.push_back(std::move(ready_.front()));
      ready_.pop_front();
      taken_ = false;
      changed_.notify_all();
    }
    waited = ready_.empty() && !ended_;
    changed_.wait(lock, stop, [this] { return !ready_.empty() || ended_; });
    if (stop.stop_requested()) return std::nullopt;
    if (failure_) std::rethrow_exception(failure_);
    if (ready_.empty()) return std::span<const std::uint8_t>();
    taken_ = true;
    return std::span<const std::uint8_t>(ready_.front());
  }

 private:
  void Make(std::stop_token stop) {
    std::exception_ptr failure;
    try {
      std::span<const std::uint8_t> piece = first_;
      std::vector<std::uint8_t> chunk;
      while (left_bytes_ > 0) {
        if (piece.empty()) {
          piece = pieces_();
          if (piece.empty()) throw PlaybackError("Sound could not be played: the sound image is cut short");
        }
        if (chunk.capacity() == 0) chunk = SpareChunk();
        const std::size_t taken_bytes = static_cast<std::size_t>(
            std::min<std::uint64_t>({piece.size(), left_bytes_, chunk_bytes_ - chunk.size()}));
        chunk.insert(chunk.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken_bytes));
        piece = piece.subspan(taken_bytes);
        left_bytes_ -= taken_bytes;
        if (chunk.size() == chunk_bytes_ || left_bytes_ == 0) {
          if (!Hand(std::move(chunk), stop)) return;
          chunk = {};
        }
      }
    } catch (...) {
      try {
        RethrowAsPlaybackError();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    const std::lock_guard lock(mutex_);
    failure_ = failure;
    ended_ = true;
    changed_.notify_all();
  }

  std::vector<std::uint8_t> SpareChunk() {
    {
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::vector<std::uint8_t> chunk = std::move(spare_.back());
        spare_.pop_back();
        chunk.clear();
        return chunk;
      }
    }
    std::vector<std::uint8_t> chunk;
    chunk.reserve(chunk_bytes_);
    return chunk;
  }

  // Waits for room among the chunks ahead; false on a stop.
  bool Hand(std::vector<std::uint8_t> chunk, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return ready_.size() < kChunksAhead; });
    if (stop.stop_requested()) return false;
    ready_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }

  const std::size_t chunk_bytes_;
  const std::span<const std::uint8_t> first_;
  std::uint64_t left_bytes_;  // the maker's alone
  NextPiece pieces_;          // the maker's alone

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<std::uint8_t>> ready_;  // the front one is being written while taken_
  std::vector<std::vector<std::uint8_t>> spare_;
  bool taken_ = false;
  bool ended_ = false;
  std::exception_ptr failure_;
  std::jthread thread_;  // last, so that it starts with everything above made and ends before it goes
};

}  // namespace

PlayedImage::PlayedImage(SharedBytes whole)
    : format_(ReadWaveImage(whole.bytes)), sample_byte_count_(format_.samples.size()), owner_(std::move(whole.owner)) {}

PlayedImage::PlayedImage(NextPiece pieces) {
  WaveStart start;
  try {
    start = ReadWaveStart(pieces());
  } catch (...) {
    RethrowAsPlaybackError();
  }
  format_ = start.sound;
  sample_byte_count_ = start.sample_byte_count;
  pieces_ = std::move(pieces);
}

// The PCM and what is held for as long as it is open.
class Stream::Held {
 public:
  Held(const std::string& device, const WaveSound& format) : device_(device), format_(format) {
    const AlsaMessages messages;  // for the reason of a failure, rather than on standard error
    snd_pcm_t* opened = nullptr;
    Check(device, Alsa().snd_pcm_open(&opened, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0));
    pcm_.reset(opened);
    Check(device, Alsa().snd_pcm_set_params(pcm_.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                            format.channel_count, format.frames_per_second, 1, kLatency_us));
  }

  // The samples are `format`'s, and for a pieced image (`pieces`) the rest of `sample_byte_count` after them.
  Played Play(const WaveSound& format, std::uint64_t sample_byte_count, NextPiece pieces, std::optional<Aim> aim,
              std::stop_token stop) {
    const AlsaMessages messages;
    // Started first, so that its chunks are made while the silence before the sound plays.
    std::optional<Feed> feed;
    if (pieces) feed.emplace(format, sample_byte_count, std::move(pieces));
    std::optional<StopWake> made;
    try {
      made.emplace(stop);
    } catch (const std::system_error& error) {
      throw PlaybackError(std::string("Sound could not be played: ") + error.what());
    }
    const StopWake& wake = *made;
    Played played;
    if (aim) {
      played.aimed_frame_out = PlaySilenceUntilAimed(*aim, wake);
    } else {
      // Unaimed, the sound is written at once, into a stream that holds nothing yet: no delay to measure.
      played.aimed_frame_out = SystemClock::now();
    }
    const bool finished = played.aimed_frame_out &&
                          (feed ? WriteFed(*feed, stop, wake) : WriteFrames(format.samples, wake)) &&
                          WaitUntilPlayed(wake);
    if (!finished) Alsa().snd_pcm_drop(pcm_.get());
    played.stopped = !finished;
    played.ended = SystemClock::now();
    played.underrun_count = underrun_count_;
    played.late_piece_count = late_piece_count_;
    return played;
  }

 private:
  unsigned Rate() const { return format_.frames_per_second; }

  // An underrun (the machine was too slow), a suspend or a signal: carry on where the sound stood.
  void Recover(long error) {
    if (error == -EPIPE) ++underrun_count_;
    Check(device_, Alsa().snd_pcm_recover(pcm_.get(), static_cast<int>(error), 1));
  }

  // Waits until there is room in the buffer, or a stop: the room in frames, or nothing when stopped.
  std::optional<snd_pcm_uframes_t> WaitForRoom(const StopWake& wake) {
    for (;;) {
      if (wake.Stopped()) return std::nullopt;
      const snd_pcm_sframes_t room_frames = Alsa().snd_pcm_avail_update(pcm_.get());
      if (room_frames < 0) {
        Recover(room_frames);
        continue;
      }
      if (room_frames > 0 && (Alsa().snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING ||
                              static_cast<snd_pcm_uframes_t>(room_frames) >= MinimumRoom()))
        return static_cast<snd_pcm_uframes_t>(room_frames);
      PollDevice(wake);
    }
  }

  // Sleeps in poll() on the PCM's descriptors and the stop's eventfd together.
  void PollDevice(const StopWake& wake) {
    const int count = Alsa().snd_pcm_poll_descriptors_count(pcm_.get());
    std::vector<pollfd> descriptors(static_cast<std::size_t>(std::max(count, 0)) + 1);
    const int filled = count > 0 ? Alsa().snd_pcm_poll_descriptors(pcm_.get(), descriptors.data(), count) : 0;
    descriptors[static_cast<std::size_t>(std::max(filled, 0))] = {wake.Descriptor(), POLLIN, 0};
    const auto used = static_cast<nfds_t>(std::max(filled, 0) + 1);
    if (poll(descriptors.data(), used, static_cast<int>(kLongestPoll.count())) > 0 && filled > 0) {
      unsigned short events = 0;
      Alsa().snd_pcm_poll_descriptors_revents(pcm_.get(), descriptors.data(), static_cast<unsigned>(filled), &events);
    }
  }

  // A stream is topped up a period at a time, not a frame at a time.
  snd_pcm_uframes_t MinimumRoom() {
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (Alsa().snd_pcm_get_params(pcm_.get(), &buffer_frames, &period_frames) < 0 || period_frames == 0) return 1;
    return period_frames;
  }

  // Writes whole frames as room comes; false if stopped.
  bool WriteFrames(std::span<const std::uint8_t> samples, const StopWake& wake) {
    const std::size_t frameCount = samples.size() / format_.block_align;
    std::size_t framesWritten = 0;
    while (framesWritten < frameCount) {
      const std::optional<snd_pcm_uframes_t> room = WaitForRoom(wake);
      if (!room) return false;
      const auto chunk_frames = std::min<std::size_t>(*room, frameCount - framesWritten);
      const snd_pcm_sframes_t written =
          Alsa().snd_pcm_writei(pcm_.get(), samples.data() + framesWritten * format_.block_align, chunk_frames);
      if (written < 0) {
        Recover(written);
        continue;
      }
      framesWritten += static_cast<std::size_t>(written);
    }
    return true;
  }

  // Writes the feed's chunks as they come; false if stopped.
  bool WriteFed(Feed& feed, std::stop_token stop, const StopWake& wake) {
    for (;;) {
      // Before the stream runs, the samples are written as fast as they are made; once it runs, the buffer is full
      // whenever more is asked for, and samples still to be made are late.
      const bool running = Alsa().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING;
      bool waited = false;
      const std::optional<std::span<const std::uint8_t>> chunk = feed.Next(stop, waited);
      if (waited && running) ++late_piece_count_;
      if (!chunk) return false;
      if (chunk->empty()) return true;
      if (!WriteFrames(*chunk, wake)) return false;
    }
  }

  bool WriteSilence(std::size_t frame_count, const StopWake& wake) {
    static const std::array<std::uint8_t, 65536> kZeros{};
    const std::size_t chunk_frames = kZeros.size() / format_.block_align;
    for (std::size_t left = frame_count; left > 0;) {
      const std::size_t frames = std::min(left, chunk_frames);
      if (!WriteFrames(std::span(kZeros).first(frames * format_.block_align), wake)) return false;
      left -= frames;
    }
    return true;
  }

  // Plays silence until the aimed frame, once written next, will leave the sound server at the aimed instant, and
  // returns when that will be: the instant, or later when the stream could not start in time. Nothing if stopped.
  // The silence goes before the sound, never into it: the sound itself is played whole.
  std::optional<SystemClock::time_point> PlaySilenceUntilAimed(const Aim& aim, const StopWake& wake) {
    const auto aimedFrameOffset = DurationOf<microseconds>(static_cast<snd_pcm_sframes_t>(aim.frame), Rate());
    const auto primeAt = aim.at - aimedFrameOffset - kPrimingLead;
    const auto untilPriming = std::chrono::ceil<microseconds>(primeAt - SystemClock::now());
    if (untilPriming.count() > 0 && !wake.Sleep(untilPriming)) return std::nullopt;
    // No more silence than would place the aimed frame at the aimed instant were the stream to play from now on:
    // a device that takes samples faster than it plays them (a file) is never fed more than that.
    const snd_pcm_sframes_t mostSilence_frames = std::max<snd_pcm_sframes_t>(
        FramesIn(aim.at - SystemClock::now(), Rate()) - static_cast<snd_pcm_sframes_t>(aim.frame), 0);
    snd_pcm_sframes_t written_frames = 0;
    for (;;) {
      const std::optional<snd_pcm_uframes_t> room = WaitForRoom(wake);
      if (!room) return std::nullopt;
      snd_pcm_sframes_t silence_frames = mostSilence_frames - written_frames;
      snd_pcm_sframes_t delay_frames = 0;
      const bool running = Alsa().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING;
      if (running) {
        // Once the stream runs, its own delay says where the next frame lands.
        const long result = Alsa().snd_pcm_delay(pcm_.get(), &delay_frames);
        if (result < 0) {
          Recover(result);
          continue;
        }
        delay_frames = std::max<snd_pcm_sframes_t>(delay_frames, 0);
        silence_frames = std::min(silence_frames, FramesIn(aim.at - SystemClock::now(), Rate()) - delay_frames -
                                                      static_cast<snd_pcm_sframes_t>(aim.frame));
      }
      const SystemClock::time_point now = SystemClock::now();
      if (silence_frames <= static_cast<snd_pcm_sframes_t>(*room)) {
        // The last of the silence, then the sound right behind it.
        const snd_pcm_sframes_t last_frames = std::max<snd_pcm_sframes_t>(silence_frames, 0);
        if (!WriteSilence(static_cast<std::size_t>(last_frames), wake)) return std::nullopt;
        return now + DurationOf<microseconds>(delay_frames + last_frames, Rate()) + aimedFrameOffset;
      }
      if (!WriteSilence(*room, wake)) return std::nullopt;
      written_frames += static_cast<snd_pcm_sframes_t>(*room);
      // Not started yet: the buffer full of silence starts it.
      if (!running && Alsa().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) {
        Check(device_, Alsa().snd_pcm_start(pcm_.get()));
      }
    }
  }

  // Waits until the device has played what is still buffered; false if stopped meanwhile. The blocking drain cannot
  // be interrupted, so it comes last, once the delay says there is nothing left to wait for.
  bool WaitUntilPlayed(const StopWake& wake) {
    // A sound shorter than the buffer never reached the start threshold.
    if (Alsa().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) Check(device_, Alsa().snd_pcm_start(pcm_.get()));
    snd_pcm_sframes_t previous_delay_frames = std::numeric_limits<snd_pcm_sframes_t>::max();
    for (;;) {
      if (wake.Stopped()) return false;
      snd_pcm_sframes_t delay_frames = 0;
      const int result = Alsa().snd_pcm_delay(pcm_.get(), &delay_frames);
      // The buffer ran dry after the last frame: all of it has been played.
      if (result == -EPIPE) return true;
      Check(device_, result);
      if (delay_frames <= 0) break;
      const auto delay = DurationOf<microseconds>(delay_frames, Rate());
      if (delay_frames >= previous_delay_frames) {
        // A delay that no longer shrinks is latency beyond the buffer (a sound server's own mixing buffer, which it
        // may go on reporting after the end): it is waited out once.
        if (!wake.Sleep(delay)) return false;
        break;
      }
      previous_delay_frames = delay_frames;
      if (!wake.Sleep(std::clamp<microseconds>(delay / 2, std::chrono::milliseconds(1), kLongestPoll)))
        return false;
    }
    Check(device_, Alsa().snd_pcm_drain(pcm_.get()));
    return true;
  }

  // Outlives the PCM, which may still write when it is closed.
  const SigpipeHeld sigpipeHeld_;
  std::string device_;
  WaveSound format_;
  Pcm pcm_;
  int underrun_count_ = 0;
  int late_piece_count_ = 0;
};

Stream::Stream(const std::string& device, const WaveSound& format) {
  CheckOutputDeviceName(device);
  held_ = std::make_unique<Held>(device, format);
}

Stream::~Stream() = default;

Played Stream::Play(PlayedImage image, std::optional<Aim> aim, std::stop_token stop) {
  return held_->Play(image.format_, image.sample_byte_count_, std::move(image.pieces_), aim, stop);
}

void PlayWaveImage(std::span<const std::uint8_t> waveImage, const std::string& device, std::stop_token stop) {
  PlayedImage image(SharedBytes{nullptr, waveImage});
  if (stop.stop_requested()) return;
  const WaveSound format = image.Format();
  Stream(device, format).Play(std::move(image), std::nullopt, stop);
}

Played PlayWaveImage(NextPiece pieces, const std::string& device, std::stop_token stop) {
  PlayedImage image(std::move(pieces));
  if (stop.stop_requested()) return {.stopped = true, .ended = SystemClock::now()};
  const WaveSound format = image.Format();
  return Stream(device, format).Play(std::move(image), std::nullopt, stop);
}

template <class Predicate>
bool Playback::WaitFor(SteadyClock::time_point deadline, std::stop_token stop, Predicate done) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, stop, deadline, done)) return false;
  if (failure_) std::rethrow_exception(failure_);
  return true;
}

bool Playback::WaitPrepared(SteadyClock::time_point deadline, std::stop_token stop) {
  return WaitFor(deadline, stop, [this] { return stage_ != Stage::Preparing; });
}

std::optional<Played> Playback::WaitEnded(SteadyClock::time_point deadline, std::stop_token stop) {
  if (!WaitFor(deadline, stop, [this] { return stage_ == Stage::Ended; })) return std::nullopt;
  const std::lock_guard lock(mutex_);
  return played_;
}

void Playback::Go(std::optional<Aim> aim) {
  {
    const std::lock_guard lock(mutex_);
    go_ = aim;
  }
  changed_.notify_all();
}

std::optional<std::optional<Aim>> Playback::WaitForGo() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop_.get_token(), [this] { return go_.has_value(); });
  if (stop_.stop_requested()) return std::nullopt;
  return go_;
}

void Playback::Reach(Stage stage, std::exception_ptr failure, std::optional<Played> played) {
  {
    const std::lock_guard lock(mutex_);
    stage_ = stage;
    if (failure) failure_ = failure;
    if (played) played_ = played;
  }
  changed_.notify_all();
}

struct Player::Shared {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::shared_ptr<Playback> next;     // handed to the thread
  std::shared_ptr<Playback> playing;  // the thread's, until it has ended
  std::stop_source ending;            // the Player is going
  bool threadStarted = false;
  bool threadEnded = false;

  void Run() {
    for (;;) {
      std::shared_ptr<Playback> playback;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, ending.get_token(), [this] { return next != nullptr; });
        if (ending.stop_requested()) break;
        playback = std::move(next);
        playing = playback;
      }
      auto [failure, played] = PlayOne(*playback);
      // The device is closed by now, and the thread free for the next playback, before anyone is told of the end.
      {
        const std::lock_guard lock(mutex);
        playing.reset();
      }
      playback->Reach(Playback::Stage::Ended, failure, played);
    }
    const std::lock_guard lock(mutex);
    threadEnded = true;
    changed.notify_all();
  }

  // Opens the device, tells it is prepared, plays once told to go; how it ended, the device closed.
  static std::pair<std::exception_ptr, std::optional<Played>> PlayOne(Playback& playback) {
    const std::stop_token stop = playback.stop_.get_token();
    try {
      Stream stream(playback.device_, playback.image_->Format());
      playback.Reach(Playback::Stage::Prepared);
      const std::optional<std::optional<Aim>> go = playback.WaitForGo();
      if (!go) return {nullptr, Played{.stopped = true, .ended = SystemClock::now()}};
      return {nullptr, stream.Play(std::move(*playback.image_), *go, stop)};
    } catch (...) {
      return {std::current_exception(), std::nullopt};
    }
  }
};

Player::Player() : shared_(std::make_shared<Shared>()) {}

Player::~Player() {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->threadStarted) return;
  if (shared_->playing) shared_->playing->Stop();
  shared_->ending.request_stop();
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, kThreadEndGrace, [this] { return shared_->threadEnded; });
}

std::shared_ptr<Playback> Player::Start(const std::string& device, PlayedImage image) {
  auto playback = std::make_shared<Playback>();
  playback->device_ = device;
  playback->image_.emplace(std::move(image));
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->threadStarted) {
    // Made with the first playback, which most runs of the window make long after it has appeared. The thread owns
    // the shared state as much as the Player does, so that it can be left behind.
    try {
      std::thread([shared = shared_] { shared->Run(); }).detach();
    } catch (const std::system_error& error) {
      throw PlaybackError("Not enough memory to start the sound's thread (" + error.code().message() + ")");
    }
    shared_->threadStarted = true;
  }
  if (shared_->playing || shared_->next) {
    throw PlaybackError(
        "Sound could not be played: the sound device has not yet ended the sound before (the sound server is not "
        "answering)");
  }
  shared_->next = playback;
  shared_->changed.notify_all();
  return playback;
}

}  // namespace audio
