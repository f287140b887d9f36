#pragma once

// The transmitter: the one owner of the station for as long as the program runs. It opens the rig once and keeps it
// open, makes one transmission or PTT test at a time on a thread of its own (a request while another is on is
// refused, never overlapped), and for each transmission keys PTT, waits the lead, sends the whole sound through the
// emitter its key type chooses, waits the tail after the last key-up and releases PTT, and reports what happened when. The same for the window and keyquill-beacon.

#include <chrono>
#include <condition_variable>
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

  // Every rig Hamlib knows, from the rig program. Throws TransmitError.
  std::vector<RigModel> RigModels() const;

 private:
  using Job = std::function<Report(std::stop_token)>;
  void Submit(Job job, std::stop_token stop, Done done);
  void Run(std::stop_token ending);
  Report Transmit(const Station& station, const synthesis::Sound& sound, When when, std::stop_token stop);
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

  std::mutex mutex_;
  std::condition_variable_any changed_;
  struct Request {
    Job job;
    std::stop_token stop;
    Done done;
  };
  std::optional<Request> request_;
  bool busy_ = false;
  std::optional<std::jthread> thread_;  // made with the first request
};

}  // namespace transmit
