#pragma once

// The ways a sound leaves the transmitter: its tone through the sound output, or its marks keying a line. One
// timing for all of them: each emission is made from the sound's one timeline and has the life of a playback
// (prepared, started at an instant, waited for, stopped at once), so that PTT, the lead, the tail, Stop and the
// report are the same whatever keys the transmitter. A new way out is a new emitter.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "audio/Playback.h"
#include "synthesis/Sound.h"
#include "transmit/Station.h"

namespace transmit {

// One sound on its way out. Used on the transmitter's thread alone.
class Emission {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~Emission() = default;
  // Waits until it can go at once: true; false on a stop. Throws TransmitError if it cannot be made ready, or is not
  // by the deadline.
  virtual bool WaitPrepared(Deadline deadline, std::stop_token stop) = 0;
  // Starts it: the aimed frame of the sound's timeline out at the aimed instant; without an aim, at once.
  virtual void Go(std::optional<audio::Aim> aim) = 0;
  // Waits until the sound is out (or stopped): how it went; nothing at the deadline or on a stop. Throws
  // TransmitError if it failed on the way.
  virtual std::optional<audio::Played> WaitEnded(Deadline deadline, std::stop_token stop) = 0;
  // Cuts it off at once, or keeps it from starting.
  virtual void Stop() = 0;
  // Why it had not ended by its deadline.
  virtual std::string Overdue() const = 0;
};

class Emitter {
 public:
  virtual ~Emitter() = default;
  // How long before the first tone an aimed emission is started, at least, given the silence before it.
  virtual std::chrono::milliseconds StartUp(std::chrono::milliseconds silence_first) const = 0;
  // How long making the way out ready may take on the clock, before the start-up and PTT's lead begin: the rig is
  // open already, and its steps before PTT are made meanwhile.
  virtual std::chrono::milliseconds ReadyTime() const = 0;
  // Starts preparing the sound for the station. Throws TransmitError for a sound it cannot send.
  virtual std::unique_ptr<Emission> Start(const Station& station, const synthesis::Sound& sound) = 0;
};

}  // namespace transmit
