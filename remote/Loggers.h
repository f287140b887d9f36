#pragma once

// Loggers keyed through a program's own transmitter: a remote::Listener and Keyer whose jobs go into the
// transmitter's queue beside the program's own transmissions, with a line in the log for each message (who sent
// it, the text as it came, its duration, what became of it). The same for the window and keyquill-beacon; each
// says the lines and the figures its own way, through Observers.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "remote/Keyer.h"
#include "remote/Listener.h"
#include "synthesis/WaveBuilder.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"

namespace settings {
class IniFile;
}

namespace remote {

// What the program shows of the loggers' messages, each called on the thread it happens on (the listener's, the
// transmitter's, or the caller of AbortQueue), never with a lock of Loggers held.
struct Observers {
  // Each of the keyer's lines: a text as it came with its duration, a refusal, a request ignored.
  std::function<void(const std::string& line)> said;
  // A message keyed to its last element, at `ended`.
  std::function<void(transmit::SystemClock::time_point ended)> keyed;
  // A message not keyed for another reason than a stop, or a reply that could not be sent: one line.
  std::function<void(const std::string& line)> warned;
  // A message's line that the log could not take: the log's trouble and the line.
  std::function<void(const std::string& line)> not_logged;
};

class Loggers {
 public:
  // Binds at once, so that a port in use is said before anything is keyed; throws ListenError. `sound` is the
  // station's own: its unit and tone are what a reset returns to, its volumes what 100 percent stands for.
  Loggers(const Endpoint& endpoint, transmit::Transmitter& transmitter, const transmit::Station& station,
          const synthesis::SoundSettings& sound, std::optional<std::filesystem::path> log, Observers observers);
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
  void Submit(Job job);
  void Ended(const Job& job, const synthesis::Sound& sound, const transmit::Report& report);

  transmit::Transmitter& transmitter_;
  const transmit::Station station_;
  const synthesis::SoundSettings sound_;
  const std::optional<std::filesystem::path> log_;
  const Observers observers_;
  Listener listener_;
  Keyer keyer_;

  std::mutex mutex_;
  std::condition_variable allEnded_;
  std::uint64_t unended_ = 0;  // jobs queued and not yet told their end
};

// Whether an address is one of this machine's loopback addresses, which only its own programs reach.
bool IsLoopback(const std::string& address);

// The window's choice of keying for loggers, stored as Listen (1 or 0; missing: 0) and ListenAddress
// ("[ADDRESS:]PORT"; missing: 127.0.0.1 and the loggers' usual port).
struct ListenChoice {
  bool on = false;
  Endpoint endpoint = {};

  bool operator==(const ListenChoice&) const = default;
};
// Throws ListenError naming the setting, its text and the file for an address that does not parse.
ListenChoice ReadListenChoice(const settings::IniFile& ini);
void WriteListenChoice(settings::IniFile& ini, const ListenChoice& choice);

}  // namespace remote
