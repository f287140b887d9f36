#pragma once

// The keyer a logger drives: it applies the requests of remote/Datagram.h to its settings, turns texts and tunes
// into jobs for the transmitter's queue, and answers as the daemon does (remote/Protocol.h) when a job has ended.
// It knows nothing of sockets: datagrams come in through Receive with the sender's address, replies go out through
// a function, and the transmitter is reached through JobQueue alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Protocol.h"
#include "synthesis/Keying.h"
#include "synthesis/MorseEncoder.h"

namespace remote {

// Where a datagram came from and where its replies go, as numbers: "127.0.0.1" or "::1", and the port.
struct Peer {
  std::string address;
  std::uint16_t port = 0;

  bool operator==(const Peer&) const = default;
};
// "127.0.0.1:40123", "[::1]:40123"
std::string PeerName(const Peer& peer);

// One thing for the transmitter to key: a text in pieces at their speeds, or a tune.
struct Job {
  // Characters as the encoder reads them, all of which sound, keyed at one speed.
  struct Piece {
    std::string text;
    std::int32_t unit_ms;

    bool operator==(const Piece&) const = default;
  };
  std::uint64_t id = 0;
  std::vector<Piece> pieces;              // a text; none for a tune
  std::chrono::milliseconds key_down{0};  // a tune: the key held down this long
  int tone_hz = 0;                        // 0: no sidetone (the key line and the rig's keyer still key)
  int weight = 0;                         // -50 to 50; 0: a dot as long as the gap after it
  int volume_percent = 100;               // of the station's own volume
  int ptt_delay_ms = 0;                   // the least time from PTT on to the first element
  std::chrono::milliseconds duration{0};  // the Morse's length, as the station's keying times it
  std::string as_sent;                    // the text as it came, for the log
  Peer from;                              // who sent it, for the log
};

enum class JobEnding {
  Sent,     // its last element has been keyed
  Stopped,  // cut off or dropped from the queue: by an abort, a reset, the station's own Stop, a failure
};

// What the keyer needs from the transmitter's queue of jobs:
// - submit appends a job and returns at once; jobs are keyed in the order submitted, back to back inside one keying
//   of PTT (held between them for the hang time), each piece at its own unit, with the job's tone (0: no
//   sidetone), volume and weight, PTT keyed at least ptt_delay_ms (or the station's lead, if longer) before the
//   first element, with the station's shaped edges from the first element on; a tune holds the key down for
//   key_down. The schedule's identification waits until the queue is empty, and counts a job as activity.
// - abort_all lifts the key within 10 ms, drops every job queued and releases PTT; it returns at once.
// - The transmitter calls Keyer::JobEnded exactly once for every job submitted, from any thread: Sent within 20 ms
//   of its last key-up (the reply follows at once, as the daemon's does), Stopped when it was cut off or dropped
//   for any reason (an abort, a reset, the station's own Stop, a failure). It never drops a job unsaid.
// The keyer bounds what it submits (kQueueBound of Morse), so the queue holds no more than that from loggers.
// Neither function may wait for JobEnded to return: the keyer calls them with no lock held, and JobEnded may be
// called from within them.
struct JobQueue {
  std::function<void(Job)> submit;
  std::function<void()> abort_all;
};

// The station's own keying: the start-up values a reset returns to, and how texts are read and timed.
struct StationKeying {
  std::int32_t unit_ms;
  int tone_hz;
  synthesis::KeyingShape keying = synthesis::KeyingShape::Classic;
  synthesis::CharacterSet characters = synthesis::CharacterSet::LettersAndDigits;
};

// What a logger has set, as the next job will be keyed.
struct KeyerSettings {
  int wpm;
  std::int32_t unit_ms;  // the station's own until a logger sets a speed, then 1200 / wpm
  int tone_hz;
  int weight = 0;
  int volume_percent = 100;
  int ptt_delay_ms = 0;
  bool word_mode = false;

  bool operator==(const KeyerSettings&) const = default;
};

class Keyer {
 public:
  using Reply = std::function<void(const Peer& to, std::string_view bytes)>;
  using Log = std::function<void(const std::string& line)>;

  Keyer(const StationKeying& station, JobQueue queue, Reply reply, Log log,
        std::chrono::milliseconds queue_bound = protocol::kQueueBound);

  // Does what one datagram asks; logs every text, every refusal and every request ignored.
  void Receive(std::string_view datagram, const Peer& from);
  // The transmitter's word that a job has ended: its reply, if one is waiting, goes out now.
  void JobEnded(std::uint64_t id, JobEnding ending);

  KeyerSettings Settings() const;
  // The Morse queued and being keyed.
  std::chrono::milliseconds Queued() const;

 private:
  // What to do once the lock is let go: the queue and the replies may call back into the keyer.
  struct Actions {
    std::optional<Job> submit;
    bool abort_all = false;
    std::vector<std::pair<Peer, std::string>> replies;
    std::vector<std::string> log;
  };
  void Run(Actions actions);
  void Apply(std::string_view datagram, const Peer& from, Actions& actions);
  // Submits the job unless it would make the queue longer than its bound; false, and a line, when refused.
  bool Queue(Job job, std::optional<std::pair<Peer, std::string>> reply, const Peer& from, Actions& actions);
  void DropReplies(Actions& actions, bool answer);

  struct Pending {
    Peer from;
    std::string as_sent;
    std::chrono::milliseconds duration;
    std::optional<std::pair<Peer, std::string>> reply;  // to whom, and what; none once answered
  };

  const StationKeying station_;
  const JobQueue queue_;
  const Reply reply_;
  const Log log_;
  const std::chrono::milliseconds queueBound_;

  mutable std::mutex mutex_;
  KeyerSettings settings_;
  std::optional<std::pair<Peer, std::string>> armedReply_;  // ESC h: for the next text
  std::map<std::uint64_t, Pending> pending_;
  std::chrono::milliseconds queued_{0};
  std::uint64_t lastId_ = 0;
};

// The unit of a speed in words per minute, as the daemon times it: PARIS, 50 units, in a minute.
std::int32_t UnitOf(int wpm);

}  // namespace remote
