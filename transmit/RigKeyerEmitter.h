#pragma once

#include <functional>

#include "transmit/Emitter.h"
#include "transmit/RigLink.h"

namespace transmit {

// The sound's texts sent by the rig's own keyer, through the rig program's morse and stop requests: each text at the
// instant of its first key-down, at the whole words per minute at or above its unit's. The rig's keyer spaces with
// the standard keying; a sound in the classic keying, whose gaps are wider, ends sooner than its timeline.
class RigKeyerEmitter final : public Emitter {
 public:
  // `link`: the rig program opened for the station, with the rig's keyer; asked for once the emission is prepared.
  explicit RigKeyerEmitter(std::function<RigLink*()> link) : link_(std::move(link)) {}

  std::chrono::milliseconds StartUp(std::chrono::milliseconds silence_first) const override;
  std::chrono::milliseconds ReadyTime() const override;
  // Throws TransmitError for a sound the rig's keyer cannot send: a carrier, a prosign or punctuation CAT Morse is not
  // given (RigKeyer.h).
  std::unique_ptr<Emission> Start(const Station& station, const synthesis::Sound& sound) override;

 private:
  std::function<RigLink*()> link_;
};

// Throws TransmitError, as RigKeyerEmitter::Start does, for a sound the rig's keyer cannot send.
void CheckRigKeyable(const synthesis::Timeline& timeline);

}  // namespace transmit
