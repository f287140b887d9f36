#pragma once

// Keying the transmitter. Every kind of hardware is Hamlib's: a CAT command, a serial line, a CM108's GPIO, a GPIO
// pin, a parallel port. This module adds a "no PTT" and the one way in that the transmission uses.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transmit/Station.h"
#include "transmit/TransmitError.h"

namespace transmit {

class Ptt {
 public:
  virtual ~Ptt() = default;
  // Puts the transmitter on the air; throws TransmitError if it cannot say that it did.
  virtual void Key() = 0;
  // Takes it off the air; throws TransmitError if it cannot say that it did. May be called again after a failure.
  virtual void Release() = 0;
};

// PTT off: the transmitter keys itself (VOX) or is keyed by other means.
class NoPtt final : public Ptt {
 public:
  void Key() override {}
  void Release() override {}
};

// PTT keyed for the lifetime of this object, whatever way it ends. Release() releases it and reports a failure;
// the destructor releases a PTT left keyed (by an exception) as well as it can. Either tries a failed release once
// more before giving up.
class KeyedPtt {
 public:
  explicit KeyedPtt(Ptt& ptt);  // keys; throws TransmitError
  ~KeyedPtt();
  KeyedPtt(const KeyedPtt&) = delete;
  KeyedPtt& operator=(const KeyedPtt&) = delete;

  // Throws TransmitError if PTT could not be released.
  void Release();

 private:
  Ptt& ptt_;
  bool keyed_ = true;
};

// NoPtt for PttType::None, else PTT through Hamlib. The rig is opened by Key() and closed by Release(), so that
// nothing is held between transmissions and a rig that went away is found again at the next one. Throws
// TransmitError for settings that CheckPttSettings refuses.
std::unique_ptr<Ptt> MakePtt(const PttSettings& ptt);

// Keys PTT, holds it for `hold`, releases it: the Transmitter dialog's test. Throws TransmitError with Hamlib's
// reason if either step fails (PTT is released all the same).
void TestPtt(const PttSettings& ptt, std::chrono::milliseconds hold);

// A rig Hamlib can drive, for choosing the rig model.
struct RigModel {
  int number = 0;  // the RigModel setting
  std::string maker;
  std::string model;
};

// Every rig Hamlib knows, ordered by maker and model.
std::vector<RigModel> ListRigModels();

}  // namespace transmit
