#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "audio/WaveFormat.h"

namespace audio {

// A playback that could not be done. what() is one line for a status line: what it means, then for a device failure
// the device and ALSA's own words, as in "Sound device busy (ALSA "hw:1,0": Device or resource busy)".
class PlaybackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kDefaultDevice = "default";

using SystemClock = std::chrono::system_clock;

// An aimed sound's stream starts this long before the first frame of the sound is due: the buffer fills with silence,
// the stream runs, and the sound server's delay is measured before the sound is placed behind it.
inline constexpr std::chrono::milliseconds kPrimingLead{900};

// Where a sound is aimed: frame `frame` of its samples (its first tone, say) leaves the sound server at `at`.
struct Aim {
  std::size_t frame = 0;
  SystemClock::time_point at;
};

// How a playback went.
struct Played {
  bool stopped = false;  // cut off by a stop before its end
  // When the aimed frame (without an aim, the first frame) left the sound server, as the stream measured it.
  std::optional<SystemClock::time_point> aimed_frame_out;
  SystemClock::time_point ended;  // the last sample heard, or the stop
  // Times the stream ran dry before the sound's end and ALSA said so: the sound was not written in time.
  int underrun_count = 0;
  // Times the running stream was given all that had been made ahead and the next samples were not made yet: its own
  // buffer alone kept it from running dry, if it did.
  int late_piece_count = 0;
};

// Bytes kept alive by whoever owns them, for as long as a playback needs them.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> bytes;
};

// A RIFF/WAVE image made as it is played: each call gives its next bytes, the header first, and an empty span at
// the end; the bytes are valid until the next call. What it throws ends the playback as a failure.
using NextPiece = std::function<std::span<const std::uint8_t>()>;

// The image a playback plays, its header read: a whole image, or one made a piece at a time as it plays, the pieces
// made on a thread of their own ahead of the stream, so that making one never holds the sound output.
class PlayedImage {
 public:
  // Throws PlaybackError for a malformed image.
  explicit PlayedImage(SharedBytes whole);
  // Takes the first piece, which holds the header and the data chunk's start, now; the others as it plays. Throws
  // PlaybackError for a malformed header, and when the first piece cannot be made.
  explicit PlayedImage(NextPiece pieces);

  // Its format, and the sample bytes of the first piece (the whole image's samples when it is whole).
  const WaveSound& Format() const { return format_; }

 private:
  friend class Stream;
  WaveSound format_;
  std::uint64_t sample_byte_count_ = 0;
  std::shared_ptr<const void> owner_;
  NextPiece pieces_;  // the pieces after the first; none for a whole image
};

// An ALSA output opened and prepared for a sound's format, which plays one sound. Made, used and destroyed on one
// thread: SIGPIPE is held back from that thread for the stream's lifetime, so that a write into a pipe whose reader
// has gone (ALSA's file plugin can write into one) fails like any other write instead of ending the process.
class Stream {
 public:
  // Throws PlaybackError for a device name that IsOutputDeviceName refuses (nothing reaches ALSA then) or one that
  // cannot be opened for the format. ALSA may block here for as long as a sound server does not answer.
  Stream(const std::string& device, const WaveSound& format);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Plays the sound to its end and returns when its last sample has been heard. A stop cuts it off at once, dropping
  // what is buffered. With an aim, silence is played first, as much as it takes for the aimed frame to leave the
  // sound server at the aimed instant; the stream starts early enough for its own delay to be measured. Throws
  // PlaybackError on a device failure and when the image's pieces fail or run short.
  Played Play(PlayedImage image, std::optional<Aim> aim, std::stop_token stop);

 private:
  class Held;
  std::unique_ptr<Held> held_;
};

// Plays a complete RIFF/WAVE image (format taken from its header) through an ALSA PCM on this thread and returns
// only when the last sample has been heard, or at once when `stop` is requested. Throws PlaybackError on a malformed
// image, a device name that IsOutputDeviceName refuses, or a device failure.
void PlayWaveImage(std::span<const std::uint8_t> waveImage, const std::string& device = kDefaultDevice,
                   std::stop_token stop = {});
// The same for an image made a piece at a time as it plays: how it went.
Played PlayWaveImage(NextPiece pieces, const std::string& device = kDefaultDevice, std::stop_token stop = {});

// One playback that a Player makes, as its caller sees it.
class Playback {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // Waits until the device has been opened and prepared: true; false at the deadline or on a stop. Throws
  // PlaybackError if it could not be.
  bool WaitPrepared(SteadyClock::time_point deadline, std::stop_token stop);
  // Lets the prepared stream play, aimed or at once (see Stream::Play).
  void Go(std::optional<Aim> aim);
  // Waits until the sound has been played (or stopped): how it went; nothing at the deadline or on a stop. Throws
  // PlaybackError if it failed.
  std::optional<Played> WaitEnded(SteadyClock::time_point deadline, std::stop_token stop);
  // Cuts the sound off at once, or keeps it from starting.
  void Stop() { stop_.request_stop(); }

 private:
  friend class Player;
  enum class Stage { Preparing, Prepared, Ended };

  template <class Predicate>
  bool WaitFor(SteadyClock::time_point deadline, std::stop_token stop, Predicate done);
  void Reach(Stage stage, std::exception_ptr failure = nullptr, std::optional<Played> played = std::nullopt);

  // Waits for Go() or Stop(); the aim when it may play, nothing when stopped.
  std::optional<std::optional<Aim>> WaitForGo();

  std::string device_;
  std::optional<PlayedImage> image_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  Stage stage_ = Stage::Preparing;
  std::optional<std::optional<Aim>> go_;
  std::exception_ptr failure_;
  std::optional<Played> played_;
};

// The one thread that plays, for as long as the program runs. ALSA can block for most of a minute in a sound server
// that does not answer, and neither a stop nor the caller may wait for that: the caller waits on its Playback with a
// deadline, and a playback asked for while the thread is still held by an earlier one fails at once.
class Player {
 public:
  Player();
  // Stops what plays; a thread that ALSA still holds is left to end by itself.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts opening and preparing `device` for a RIFF/WAVE image (the format from its header) and returns its
  // Playback at once; the image plays once it is told to Go. Throws PlaybackError for a malformed image, and when
  // the thread is still held.
  std::shared_ptr<Playback> Start(const std::string& device, PlayedImage image);
  std::shared_ptr<Playback> Start(const std::string& device, SharedBytes image) {
    return Start(device, PlayedImage(std::move(image)));
  }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace audio
