#pragma once

// The transmitter: the one owner of the station for as long as the program runs. It opens the rig once and keeps it
// open, makes one transmission or PTT test at a time on a thread of its own (a request while another is on is
// refused, never overlapped), and for each transmission keys PTT, waits the lead, sends the whole sound through the
// emitter its key type chooses, waits the tail after the last key-up and releases PTT, and reports what happened when.
// A programme's band hops and, keyed by a line or the rig's keyer, its power steps are set on the rig through CAT
// while the key is up before each: those before the first tone before PTT goes down.
// Beside them it keys a queue of jobs (a logger's texts), in order, in one keying of PTT. The same for the window and
// keyquill-beacon.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/Sound.h"
#include "transmit/AudioEmitter.h"
#include "transmit/BusyInput.h"
#include "transmit/Channel.h"
#include "transmit/KeyLineEmitter.h"
#include "transmit/LockFolder.h"
#include "transmit/Ptt.h"
#include "transmit/RigKeyerEmitter.h"
#include "transmit/Station.h"

namespace transmit {

using SystemClock = std::chrono::system_clock;

// What became of one transmission or test, and when each step happened (times of the system clock).
struct Report {
  enum class Ending {
    Sent,           // the whole sound, PTT keyed around it
    Stopped,        // cut off by a stop, PTT released
    Failed,         // see `message`; PTT released unless `message` says it could not be
    NothingToSend,  // the sound has no tone and PTT is on: nothing was keyed or played
    Busy,           // refused: another transmission or test was on
    ChannelBusy,    // not keyed: the channel was busy last thing before PTT would have gone down
  };
  Ending ending = Ending::Failed;
  std::string message = {};  // why it failed or was refused; what went wrong on the way out
  std::optional<SystemClock::time_point> planned_first_tone = {};
  std::optional<SystemClock::time_point> ptt_keyed = {};
  // When the first tone left the sound server; for a key line, the instant the rig program was given for it.
  std::optional<SystemClock::time_point> first_tone = {};
  std::optional<SystemClock::time_point> ended = {};  // when the last sample had been heard, or the last key-up made
  std::optional<SystemClock::time_point> ptt_released = {};
};

// When a transmission's first tone is to leave the sound server; nothing: as soon as it can.
struct When {
  std::optional<SystemClock::time_point> first_tone = {};
  // Keyed whatever the channel: an identification that may wait no longer (a repeater's, sent over activity).
  bool over_busy_channel = false;
};

class Transmitter {
 public:
  using MakePtt = std::function<std::unique_ptr<Ptt>(const PttSettings&)>;

  struct Options {
    std::filesystem::path rig_program = {};  // keyquill-rig
    std::filesystem::path lock_folder = DefaultLockFolder();
    // How PTT is keyed for the settings; by default NoPtt for PTT off, else a RigLink to the rig program.
    MakePtt make_ptt = {};
    // How long PTT stays keyed after a queued job's sound (or the tail, if longer) for the next job to follow inside
    // the same keying.
    std::chrono::milliseconds hang_time{500};
    // Told, from the transmitter's thread, why PTT could not be released after a run of queued jobs, whose jobs were
    // told Sent before it (the rig program releases PTT by itself once the keying's time is out).
    std::function<void(const std::string& problem)> run_release_failed = {};
  };

  // One job of the queue: a sound to key back to back with the jobs queued before and after it.
  struct QueuedJob {
    synthesis::Sound sound;
    // PTT keyed at least this long before the first tone of a keying that starts with this job; the station's own
    // lead is kept where it is longer, so that no job can shorten the wait its rig's relay needs.
    std::chrono::milliseconds least_lead{0};
    // Told exactly once, from the transmitter's thread or, for a job dropped by AbortQueue, from its caller's: Sent
    // as soon as its sound has ended (PTT may still hang for the next job), or why not. A sound that ends at its last
    // key-up is told at the key-up.
    std::function<void(const Report&)> ended;
  };

  explicit Transmitter(Options options);
  // Stops what is on (PTT released) and ends the thread.
  ~Transmitter();
  Transmitter(const Transmitter&) = delete;
  Transmitter& operator=(const Transmitter&) = delete;

  // Opens the station's rig now rather than at the first transmission, releasing PTT once as it does, and starts
  // hearing the channel through the station's busy input. Throws RigRefused for settings it cannot be opened with or
  // a rig another program keys (BusyInputRefused for a busy input it cannot read), TransmitError when it does not
  // answer or a named pipe cannot be opened.
  void Open(const Station& station, std::stop_token stop = {});

  // Throws TransmitError, saying what the rig cannot set and the remedy, unless the station's rig can make a sound's
  // band hops (`frequency`) and RF power steps down to `lowest_power_share` of the power it is set to: a rig keyed
  // through CAT (HasCatRig) whose Hamlib backend, or rigctld for its rig, says it can, and whose least power on the
  // band it is on is no more than the lowest step asks for. Opens the rig as Open does, throwing as it does.
  void CheckRigSets(const Station& station, bool frequency, std::optional<double> lowest_power_share,
                    std::stop_token stop = {});

  // The channel as the busy input of the station last opened or sent through has it. Every transmission with a busy
  // input looks at it last thing before PTT goes down, and ends as ChannelBusy, keying nothing, while it is busy.
  Channel& HeardChannel() { return channel_; }

  // The time a transmission on the clock needs from its start to its first tone: to open the sound device, and then
  // the lead or the sound path's own start-up (the stream is started and measured before the sound is placed behind
  // it), whichever is longer.
  std::chrono::milliseconds Preparation(const Station& station, const synthesis::Sound& sound);

  // How long a transmission is on the air from its first tone: the sound after it, or to the tail after its last
  // key-up where that is later.
  std::chrono::milliseconds OnAir(const Station& station, const synthesis::Sound& sound) const;

  using Done = std::function<void(const Report&)>;
  // Starts sending `image` through the station and returns at once; `done` is called on the transmitter's thread
  // when the transmission has ended. While another transmission or test is on, `done` is called at once on this
  // thread with Ending::Busy. A stop cuts the transmission off at once, PTT released.
  void StartSending(const Station& station, synthesis::Sound sound, When when, std::stop_token stop, Done done);
  // Starts keying PTT for `hold` with these settings, and releasing it, as StartSending does.
  void StartTest(const PttSettings& ptt, std::chrono::milliseconds hold, std::stop_token stop, Done done);

  // The same, waiting for the report.
  Report Send(const Station& station, synthesis::Sound sound, When when, std::stop_token stop = {});
  Report Test(const PttSettings& ptt, std::chrono::milliseconds hold, std::stop_token stop = {});

  // Appends a job to the queue and returns at once. Queued jobs are sent in the order they came, each through the
  // station's emitter as soon as it can take it (not aimed at an instant), back to back inside one keying of PTT:
  // the clear-channel check and the lead (at least) before the keying that starts a run of them, PTT held after each
  // job's sound for the hang time (or the tail, if longer) while the next is awaited, released after the last. A
  // transmission or test asked for while jobs are queued is not refused: it waits for the jobs queued before it (PTT
  // released after them), and the jobs queued after it wait for it, so that its wait is bounded by what the queue
  // held when it was asked for. One aimed at an instant that those jobs ran past ends as ChannelBusy, keying nothing,
  // as one kept off by another station's traffic is. A job whose station differs from the run's ends the run first.
  // The caller bounds what it queues.
  void Enqueue(const Station& station, QueuedJob job);
  // Lifts the key at once, drops every job queued (each told Stopped) and releases PTT; returns at once.
  void AbortQueue();

  // Every rig Hamlib knows, from the rig program. Throws TransmitError.
  std::vector<RigModel> RigModels() const;

 private:
  using Job = std::function<Report(std::stop_token)>;
  void Submit(Job job, std::stop_token stop, Done done);
  // On the transmitter's thread: hears the station's channel, opens its PTT and gives it to `then`; throws what they
  // throw, a refusal as a refusal.
  void OpenThen(const Station& station, std::stop_token stop, const std::function<void(Ptt&, std::stop_token)>& then);
  // Starts the thread if it has not been; why it could not be, with mutex_ held.
  std::optional<std::string> StartThread();
  void Run(std::stop_token ending);
  Report Transmit(const Station& station, const synthesis::Sound& sound, When when, std::stop_token stop);
  struct Queued {
    Station station;
    QueuedJob job;
    std::uint64_t order;  // of arrival, among the jobs and the requests
  };
  // Sends the queue's jobs from the front in one keying, until the queue stays empty for the hang time, a job for
  // another station comes, a request waits or an abort or `ending` comes.
  void SendQueued(std::stop_token ending);
  // The next job of the run, waiting for it until `until` (the hang time's end): nothing then, on a stop, or when a
  // request or a job for another station is next.
  std::optional<Queued> NextQueued(const Station& station, std::chrono::steady_clock::time_point until,
                                   std::stop_token stop);
  // The way out for the station's key type.
  Emitter& EmitterFor(const Station& station);
  Report TestPtt(const PttSettings& ptt, std::chrono::milliseconds hold, std::stop_token stop);
  // PTT for these settings, opened; the one open is kept while the settings stay the same. With a key line or a busy
  // input that the rig program reads, PTT, the key line and the busy input through one rig program, started even with
  // PTT off.
  Ptt& OpenPtt(const PttSettings& settings, std::stop_token stop, const KeySettings& key = {},
               const BusyInputSettings& busy = {});
  // Hears the channel through `busy` from now on: a named pipe read here, any other input by the rig program.
  void Hear(const BusyInputSettings& busy);
  // Lets PTT's rig program go; the channel it heard is lost until another is started.
  void ClosePtt();

  Options options_;
  AudioEmitter audio_;
  KeyLineEmitter keyLine_{[this] { return dynamic_cast<RigLink*>(ptt_.get()); }};
  BesideEmitter sidetoned_{keyLine_, audio_};
  RigKeyerEmitter rigKeyer_{[this] { return dynamic_cast<RigLink*>(ptt_.get()); }};
  BesideEmitter sidetonedRigKeyer_{rigKeyer_, audio_};
  Channel channel_;  // before what tells it, which goes first
  // The transmitter's thread's own.
  std::optional<PttSettings> pttSettings_;
  KeySettings keySettings_;
  BusyInputSettings busySettings_;  // heard through the rig program
  std::unique_ptr<Ptt> ptt_;
  BusyInputSettings heard_;
  std::optional<BusyWatch> pipe_;
  bool heldByQueue_ = false;  // the request under way waited for queued jobs sent before it

  std::mutex mutex_;
  std::condition_variable_any changed_;
  struct Request {
    Job job;
    std::stop_token stop;
    Done done;
    bool held_by_queue = false;
  };
  std::optional<Request> request_;
  std::uint64_t requestOrder_ = 0;
  bool busy_ = false;
  std::deque<Queued> queue_;
  std::uint64_t arrivals_ = 0;
  std::stop_source abortRun_;  // the run of jobs being sent, cut off by AbortQueue
  std::optional<std::jthread> thread_;  // made with the first request
};

}  // namespace transmit
