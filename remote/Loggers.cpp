/*
 * Carries a logger's datagram from the UDP listener through the keyer into the transmitter's
 * queue, and carries the end of that job back. The listener's thread hands datagrams to the keyer,
 * which calls Submit; Submit builds the sound and queues it with a callback that leads to Ended.
 * Ended tells the observers, writes the log line and lets the keyer know, which may then reply
 * through the listener. A count under the mutex ties the callbacks to the destructor's wait. The
 * functions at the end load and store the listening choice.
 */
#include "remote/Loggers.h"

#include <new>
#include <utility>

#include "remote/Datagram.h"
#include "remote/JobSound.h"
#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "synthesis/Programme.h"
#include "transmit/TransmissionLog.h"

namespace remote {
namespace {

using transmit::Report;
using transmit::SystemClock;

std::string ResultOf(Report::Ending ending) {
  switch (ending) {
    case Report::Ending::Sent:
      return "sent";
    case Report::Ending::Stopped:
      return "stopped";
    case Report::Ending::ChannelBusy:
      return "not keyed, channel busy";
    case Report::Ending::NothingToSend:
      return "nothing to send";
    case Report::Ending::Busy:
    case Report::Ending::Failed:
      break;
  }
  return "failed";
}

}  // namespace

// The transmitter is held by reference and must outlive this object. The keyer's callbacks capture
// `this`, hence the deleted copying.
Loggers::Loggers(const Endpoint& endpoint, transmit::Transmitter& transmitter, const transmit::Station& station,
                 const synthesis::SoundSettings& sound, std::optional<std::filesystem::path> log, Observers observers)
    : transmitter_(transmitter),
      station_(station),
      sound_(sound),
      log_(std::move(log)),
      observers_(std::move(observers)),
      listener_(endpoint),
      keyer_({.unit_ms = sound.unit_ms,
              .tone_hz = static_cast<int>(sound.tone_hz),
              .keying = sound.keying,
              .characters = sound.characters},
             JobQueue{.submit = [this](Job job) { Submit(std::move(job)); },
                      .abort_all = [this] { transmitter_.AbortQueue(); }},
             [this](const Peer& to, std::string_view bytes) {
               if (!listener_.Send(to, bytes))
                 observers_.warned("the reply to logger " + PeerName(to) + " could not be sent");
             },
             [this](const std::string& line) { observers_.said(line); }) {}

Loggers::~Loggers() {
  // The listener goes first: a datagram read after AbortQueue could queue a fresh job.
  listener_.Stop();
  transmitter_.AbortQueue();
  std::unique_lock lock(mutex_);
  // Queued callbacks use this object's members, so destruction waits for the count to reach 0.
  allEnded_.wait(lock, [this] { return unended_ == 0; });
}

std::string Loggers::Address() const { return PeerName({listener_.Bound().address, listener_.Bound().port}); }

bool Loggers::LoopbackOnly() const { return IsLoopback(listener_.Bound().address); }

void Loggers::Start() {
  listener_.Start([this](std::string_view datagram, const Peer& from) { keyer_.Receive(datagram, from); });
}

void Loggers::Submit(Job job) {
  synthesis::Sound sound;
  try {
    sound = SoundOf(job, sound_);
  } catch (const synthesis::ProgrammeError& refusal) {
    // Refused before it is counted or queued, so Ended runs here, inside the keyer's own submit
    // call.
    Ended(job, {}, Report{.ending = Report::Ending::Failed, .message = refusal.what()});
    return;
  } catch (const std::bad_alloc&) {
    Ended(job, {}, Report{.ending = Report::Ending::Failed, .message = "Not enough memory for the message's sound"});
    return;
  }
  {
    // Counted before Enqueue: a job that ended first would take the unsigned count below 0.
    const std::lock_guard lock(mutex_);
    ++unended_;
  }
  transmit::Transmitter::QueuedJob queued{
      .sound = sound, .least_lead = std::chrono::milliseconds(job.ptt_delay_ms), .ended = {}};
  // `least_lead` has read the job by now, as the move empties it. The count drops only after Ended
  // has finished with the members.
  queued.ended = [this, job = std::move(job), sound](const Report& report) {
    Ended(job, sound, report);
    const std::lock_guard lock(mutex_);
    // Notified with the lock held, so the destructor cannot wake and destroy the condition
    // variable during the call.
    if (--unended_ == 0) allEnded_.notify_all();
  };
  transmitter_.Enqueue(station_, std::move(queued));
}

void Loggers::Ended(const Job& job, const synthesis::Sound& sound, const Report& report) {
  if (report.ending == Report::Ending::Sent) {
    observers_.keyed(report.ended.value_or(SystemClock::now()));
  } else if (report.ending != Report::Ending::Stopped) {
    observers_.warned("logger " + PeerName(job.from) + ": " + Quoted(job.as_sent) + " " + ResultOf(report.ending) +
                      ": " + report.message);
  }
  // The line is made from the sound's image; without one nothing is logged.
  if (log_ && sound.image) {
    Report logged = report;
    logged.message = "from logger " + PeerName(job.from) + (report.message.empty() ? "" : "; " + report.message);
    const std::string line = transmit::LogLine(logged, Printable(job.as_sent), *sound.image);
    try {
      transmit::AppendToLog(*log_, line);
    } catch (const transmit::LogError& error) {
      observers_.not_logged(std::string(error.what()) + "; not logged: " + line.substr(0, line.size() - 1));
    }
  }
  // The keyer knows two endings: a busy channel or a failure reaches it as Stopped.
  keyer_.JobEnded(job.id, report.ending == Report::Ending::Sent ? JobEnding::Sent : JobEnding::Stopped);
}

bool IsLoopback(const std::string& address) { return address.starts_with("127.") || address == "::1"; }

ListenChoice ReadListenChoice(const settings::IniFile& ini) {
  ListenChoice choice;
  // Only 1 turns it on; 2 counts as off.
  choice.on = ini.ReadInteger(settings::kSection, settings::kListen, 0) == 1;
  const std::string address = settings::Read(ini, settings::kListenAddress);
  if (address.empty()) return choice;
  try {
    choice.endpoint = ParseEndpoint(address);
  } catch (const ListenError& error) {
    throw ListenError(settings::Capitalized(settings::Origin::File(ini.FileName()).Name(settings::kListenAddress,
                                                                                        address)) +
                      ": " + error.what());
  }
  return choice;
}

void WriteListenChoice(settings::IniFile& ini, const ListenChoice& choice) {
  ini.WriteTogether([&] {
    ini.WriteInteger(settings::kSection, settings::kListen, choice.on ? 1 : 0);
    // PeerName puts IPv6 in brackets, the form ParseEndpoint reads back.
    settings::Write(ini, settings::kListenAddress, PeerName({choice.endpoint.address, choice.endpoint.port}));
  });
}

}  // namespace remote
