#pragma once

#include "audio/Playback.h"
#include "transmit/Emitter.h"

namespace transmit {

// The tone through the station's sound output: the image played as it is, or as it is made a piece at a time, by
// the one thread that plays.
class AudioEmitter final : public Emitter {
 public:
  std::chrono::milliseconds StartUp(std::chrono::milliseconds silence_first) const override;
  std::chrono::milliseconds ReadyTime() const override;
  std::unique_ptr<Emission> Start(const Station& station, const synthesis::Sound& sound) override;

 private:
  audio::Player player_;
};

}  // namespace transmit
