#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "transmit/Emitter.h"
#include "transmit/RigLink.h"

namespace transmit {

// The sound's marks keying a serial port's DTR or RTS line, through the rig program's send and stop requests: the
// marks go ahead of time, and the rig program keys them at their instants on the monotonic clock.
class KeyLineEmitter final : public Emitter {
 public:
  // `link`: the rig program opened for the station, with its key line; asked for once the emission is prepared.
  explicit KeyLineEmitter(std::function<RigLink*()> link) : link_(std::move(link)) {}

  std::chrono::milliseconds StartUp(std::chrono::milliseconds silence_first) const override;
  std::chrono::milliseconds ReadyTime() const override;
  std::unique_ptr<Emission> Start(const Station& station, const synthesis::Sound& sound) override;

 private:
  std::function<RigLink*()> link_;
  // When the line's last keying ends (or ended, once stopped), planned as each starts: the next sound keeps its
  // leading silence after it.
  std::optional<std::chrono::steady_clock::time_point> lastKeyUp_;
};

// Two ways out of the same sound at once, from the same marks: the key line with its sidetone, say. Ended when
// both have ended.
class BesideEmitter final : public Emitter {
 public:
  BesideEmitter(Emitter& first, Emitter& second) : first_(first), second_(second) {}

  std::chrono::milliseconds StartUp(std::chrono::milliseconds silence_first) const override;
  std::chrono::milliseconds ReadyTime() const override;
  std::unique_ptr<Emission> Start(const Station& station, const synthesis::Sound& sound) override;

 private:
  Emitter& first_;
  Emitter& second_;
};

}  // namespace transmit
