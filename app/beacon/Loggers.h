#pragma once

// keyquill-beacon --listen: the messages of contest and logging programs (remote/Protocol.h) keyed through the
// beacon's own transmitter, in its queue of jobs beside the identification. One line for each message on standard
// output and in the log (who sent it, the text as it came, its duration, what became of it), and the status line
// says when a logger keyed last.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/beacon/Beacon.h"
#include "remote/Keyer.h"
#include "remote/Listener.h"
#include "synthesis/WaveBuilder.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"

namespace beacon {

class Loggers {
 public:
  // Binds at once, so that a port in use is said before anything is keyed; throws remote::ListenError. `sound` is
  // the station's own: its unit and tone are what a reset returns to, its volumes what 100 percent stands for.
  Loggers(const remote::Endpoint& endpoint, transmit::Transmitter& transmitter, const transmit::Station& station,
          const synthesis::SoundSettings& sound, std::optional<std::filesystem::path> log, StatusLine& status);
  // Stops listening, drops what is queued and waits until every job has been told its end.
  ~Loggers();
  Loggers(const Loggers&) = delete;
  Loggers& operator=(const Loggers&) = delete;

  // Where it listens, as "127.0.0.1:6789" or "[::1]:6789".
  std::string Address() const;
  // Whether only programs on this machine can reach it.
  bool LoopbackOnly() const;

  // Keys what loggers send from now on.
  void Start();

 private:
  void Submit(remote::Job job);
  void Ended(const remote::Job& job, const synthesis::Sound& sound, const transmit::Report& report);
  void Say(const std::string& line);

  transmit::Transmitter& transmitter_;
  const transmit::Station station_;
  const synthesis::SoundSettings sound_;
  const std::optional<std::filesystem::path> log_;
  StatusLine& status_;
  remote::Listener listener_;
  remote::Keyer keyer_;

  std::mutex mutex_;
  std::condition_variable allEnded_;
  std::uint64_t unended_ = 0;  // jobs queued and not yet told their end
};

}  // namespace beacon
