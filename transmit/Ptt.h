#pragma once

// Keying the transmitter. Every kind of hardware is Hamlib's (a CAT command, a serial line, a CM108's GPIO, a GPIO
// pin, a parallel port), driven by the rig program (RigLink); this module adds a "no PTT" and the way in that the
// transmitter uses.

#include <chrono>
#include <stop_token>
#include <string>

#include "transmit/TransmitError.h"

namespace transmit {

class Ptt {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~Ptt() = default;
  // Opens the rig if it is not open, and releases PTT once as it does, so that a PTT left keyed by a program that
  // died is cleared. Throws TransmitError (RigRefused for settings the rig cannot be opened with).
  virtual void Open(Deadline deadline, std::stop_token stop) = 0;
  // Puts the transmitter on the air, for at most `hold`: PTT is released after it even if no Release comes. Throws
  // TransmitError if it cannot say that it did by the deadline. A stop gives up waiting: whether PTT was keyed is
  // then not known, and the caller releases it.
  virtual void Key(std::chrono::milliseconds hold, Deadline deadline, std::stop_token stop) = 0;
  // Takes it off the air; throws TransmitError if it cannot say that it did by the deadline. May be called again
  // after a failure, and after a Key that failed.
  virtual void Release(Deadline deadline) = 0;
  // Stopped the moment the keying is out of this program's hands (the rig program has ended, killed or crashed),
  // so that a transmission is cut off at once rather than at its next request; Release then takes PTT off the air
  // anew. Never stopped for a PTT that cannot be lost.
  virtual std::stop_token Lost() const { return {}; }
};

// PTT off: the transmitter keys itself (VOX) or is keyed by other means.
class NoPtt final : public Ptt {
 public:
  void Open(Deadline, std::stop_token) override {}
  void Key(std::chrono::milliseconds, Deadline, std::stop_token) override {}
  void Release(Deadline) override {}
};

// A rig that cannot be opened with these settings (a model that needs a port without one, a model Hamlib does not
// know), or that another program keys: trying again will not help until the settings change.
class RigRefused : public TransmitError {
 public:
  using TransmitError::TransmitError;
};

// A rig Hamlib can drive, for choosing the rig model.
struct RigModel {
  int number = 0;  // the RigModel setting
  std::string maker;
  std::string model;
  bool networked = false;  // reached as host:port, so with no serial speed
};

}  // namespace transmit
