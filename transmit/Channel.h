#pragma once

// The channel as the station hears it: its busy input and the rig's PTT keyed by others, taken together, and the
// timeline of what happened on it that the schedule decides from (schedule/Decide.h). The watches tell it every change
// from their threads, the Transmitter tells it of the station's own transmissions; the Transmitter asks it last thing
// before PTT goes down, the schedule waits on it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "schedule/Decide.h"
#include "transmit/BusyInput.h"

namespace transmit {

class Channel {
 public:
  // Told once at the beginning of each loss of an input, with why it cannot be read; from a watch's thread.
  using LossObserver = std::function<void(const BusyWatch::Change&)>;

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void ObserveLosses(LossObserver observer);

  // The channel is heard through a busy input from now on: busy until the input's first reading, so that nothing is
  // keyed blind meanwhile. Not heard: clear, as without a busy input.
  void Hear(bool heard);
  bool Heard() const;

  // A change that a watch read.
  void Tell(const BusyWatch::Change& change);
  // The station's own transmission: PTT keyed (or the first tone, without PTT), and released.
  void TellSendingBegan(std::chrono::system_clock::time_point at);
  void TellSent(std::chrono::system_clock::time_point at);
  // The station keyed for its operator (a logger's texts), and released: activity, which the identification is for,
  // not an identification.
  void TellOperatorBegan(std::chrono::system_clock::time_point at);
  void TellOperatorEnded(std::chrono::system_clock::time_point at);

  // Whether a transmission may key now: false while the input is busy or cannot be read, or others key the rig.
  bool Busy() const;
  // The state in a few words for the status line and the report of a transmission not keyed: "channel clear",
  // "channel busy", "channel busy: the busy input cannot be read", "channel busy: the rig is keyed by another
  // program".
  std::string Describe() const;

  schedule::Timeline Timeline() const;

  // The number of changes so far; WaitForChange waits for one after `seen`, until `until` or a stop (false then).
  std::uint64_t Changes() const;
  bool WaitForChange(std::uint64_t seen, std::chrono::system_clock::time_point until, std::stop_token stop) const;

 private:
  void Add(schedule::Event::Kind kind, std::chrono::system_clock::time_point at);
  // Adds the event and wakes every waiter.
  void TellEvent(schedule::Event::Kind kind, std::chrono::system_clock::time_point at);
  // Adds the events that a new input or PTT state makes, from the state before.
  void Update(ChannelState input, ChannelState othersPtt, std::chrono::system_clock::time_point at);
  bool BusyLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  LossObserver lossObserver_;
  bool heard_ = false;
  ChannelState input_ = ChannelState::Clear;
  ChannelState othersPtt_ = ChannelState::Clear;  // Busy while another program keys the rig
  bool inputLossSaid_ = false;                    // the loss going on has been told
  bool othersPttLossSaid_ = false;
  schedule::Timeline timeline_;
  std::uint64_t changes_ = 0;
};

}  // namespace transmit
