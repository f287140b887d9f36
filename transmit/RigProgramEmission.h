#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transmit/Emitter.h"
#include "transmit/RigLink.h"

namespace transmit {

// How long an emission that the rig program keys takes to make ready on the clock: the rig program is open, so this
// is handing it the requests and making the rig's steps before PTT through CAT (a band hop takes a rig tens of ms).
inline constexpr std::chrono::milliseconds kRigProgramReady{400};

// An emission that the rig program keys: requests given ahead of their instants on the monotonic clock, one after
// another, each awaited before the next, and stopped with one stop request. What the requests carry (a key line's
// marks, the rig keyer's texts) is the subclass's.
class RigProgramEmission : public Emission {
 public:
  // `keyed`, for the messages: what keys the transmitter ("the key line", "the rig's keyer").
  RigProgramEmission(const std::function<RigLink*()>& link, std::string keyed)
      : findLink_(link), keyed_(std::move(keyed)) {}
  ~RigProgramEmission() override { Stop(); }

  bool WaitPrepared(Deadline deadline, std::stop_token stop) override;
  void Go(std::optional<audio::Aim> aim) override;
  std::optional<audio::Played> WaitEnded(Deadline deadline, std::stop_token stop) override;
  void Stop() override;
  std::string Overdue() const override;

 protected:
  // When the first key-down of an emission started without an aim is to be.
  virtual std::chrono::system_clock::time_point Unaimed() const = 0;
  // The frame of the first key-down; nothing for a sound of silence alone, which keys nothing.
  virtual std::optional<std::int64_t> FirstKeyDownFrame() const = 0;
  // Gives the rig program its next request, `frame` of the sound's timeline falling on the steady instant
  // InstantOf(frame): its number; nothing when all have been given.
  virtual std::optional<unsigned long> SendNext(RigLink& link) = 0;
  // When the sound's frame is due, on the monotonic clock the rig program keys by.
  std::chrono::steady_clock::time_point InstantOf(std::int64_t frame) const;
  bool KeyingUnderWay() const { return number_.has_value(); }

 private:
  const std::function<RigLink*()>& findLink_;
  std::string keyed_;
  RigLink* link_ = nullptr;
  std::int64_t aimedFrame_ = 0;
  std::chrono::steady_clock::time_point aimedAt_;
  std::optional<unsigned long> number_;  // the request under way
  std::optional<std::chrono::system_clock::time_point> planned_;
  std::optional<audio::Played> ended_;
};

}  // namespace transmit
