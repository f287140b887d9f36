#pragma once

// keyquill-beacon's loop: asks the schedule when to start, has the transmitter send, and says what became of each
// transmission on standard output or error, in the transmission log and to the service manager.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/process/ServiceManager.h"
#include "schedule/Decide.h"
#include "schedule/Schedule.h"
#include "app/beacon/Transmissions.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"

namespace beacon {

inline constexpr std::string_view kProgram = "keyquill-beacon";

// The service manager's status line: the loop's part, said by the loop as it goes, and the loggers' part, said from
// the thread that ends their jobs. Each says the whole line; the first said is Ready.
class StatusLine {
 public:
  explicit StatusLine(const process::ServiceManager& service) : service_(service) {}

  void Say(const std::string& status);
  // Appended to the loop's part, and said at once once the loop has said its first.
  void SayLoggers(const std::string& note);

 private:
  const process::ServiceManager& service_;
  std::mutex mutex_;
  bool readySaid_ = false;
  std::string status_;
  std::string loggers_;
};

struct Beacon {
  BuildTransmission build = {};  // each transmission's sound
  // On the clock, the turns that send: the others' boundaries pass without a transmission. None: every turn.
  std::function<bool(const Turn&)> sends_in = {};
  transmit::Station station = {};
  schedule::Rule rule = {};
  // Identification after activity, heard through the station's busy input, instead of `rule`.
  std::optional<schedule::AfterActivity> after_activity = {};
  // A transmission of `rule` that the channel kept from being keyed goes once the channel has been clear this long.
  std::chrono::milliseconds clear_for{schedule::AfterActivity{}.clearFor};
  long count = 0;         // 0: until stopped
  long max_failures = 0;  // failed transmissions in a row that end the beacon; 0: it never gives up
  std::optional<std::filesystem::path> log = {};
};

// Sends the sound as the rule says, `count` times (0: until stopped), each transmission built (`build`) for its turn
// about a second before it is prepared; one that cannot be built fails as a transmission does. The first line on
// standard output says how the transmitter is keyed ("Keyed by the tone on default"). After activity, the
// identification goes as schedule::Decide says, asked at every change of the channel. A transmission that the
// channel kept from being keyed is a warning, and goes again as schedule::DecideAfterBusy says; every decision on
// the channel is a line on standard output as it changes. Each transmission made is a line on standard output (with
// why it went, after activity), each failed one a line on standard error, and each a line in the log; a live field
// that sent its fixed text instead is a warning and its transmission's log message. The service manager is told that
// the beacon is ready once the first transmission has its start, the last result, the channel and the next start
// after every step, and its watchdog is pinged from here (see Watchdog in Beacon.cpp). Returns the exit status: 0
// when stopped or after the last of `count` transmissions made, 1 when the last of them failed, when `max_failures`
// transmissions in a row failed, or when there is nothing to send.
int RunBeacon(const Beacon& beacon, transmit::Transmitter& transmitter, const process::ServiceManager& service,
              StatusLine& status, std::stop_token stop);

// With no message of its own (keyquill-beacon --listen without TEXT): says `status` as ready and waits until
// stopped, pinging the service manager's watchdog. Returns 0.
int WaitWhileListening(const std::string& status, const process::ServiceManager& service, StatusLine& line,
                       std::stop_token stop);

}  // namespace beacon
