#include "app/beacon/Loggers.h"

#include <iostream>
#include <new>
#include <utility>

#include "app/process/Diagnostics.h"
#include "remote/Datagram.h"
#include "remote/JobSound.h"
#include "schedule/DurationText.h"
#include "synthesis/Programme.h"
#include "transmit/TransmissionLog.h"

namespace beacon {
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

Loggers::Loggers(const remote::Endpoint& endpoint, transmit::Transmitter& transmitter,
                 const transmit::Station& station, const synthesis::SoundSettings& sound,
                 std::optional<std::filesystem::path> log, StatusLine& status)
    : transmitter_(transmitter),
      station_(station),
      sound_(sound),
      log_(std::move(log)),
      status_(status),
      listener_(endpoint),
      keyer_({.unit_ms = sound.unit_ms,
              .tone_hz = static_cast<int>(sound.tone_hz),
              .keying = sound.keying,
              .characters = sound.characters},
             remote::JobQueue{.submit = [this](remote::Job job) { Submit(std::move(job)); },
                              .abort_all = [this] { transmitter_.AbortQueue(); }},
             [this](const remote::Peer& to, std::string_view bytes) {
               if (!listener_.Send(to, bytes))
                 process::ReportWarning(kProgram, "the reply to logger " + remote::PeerName(to) + " could not be sent");
             },
             [this](const std::string& line) { Say(line); }) {}

Loggers::~Loggers() {
  listener_.Stop();
  transmitter_.AbortQueue();
  std::unique_lock lock(mutex_);
  allEnded_.wait(lock, [this] { return unended_ == 0; });
}

std::string Loggers::Address() const {
  return remote::PeerName({listener_.Bound().address, listener_.Bound().port});
}

bool Loggers::LoopbackOnly() const {
  const std::string& address = listener_.Bound().address;
  return address.starts_with("127.") || address == "::1";
}

void Loggers::Start() {
  listener_.Start([this](std::string_view datagram, const remote::Peer& from) { keyer_.Receive(datagram, from); });
}

void Loggers::Say(const std::string& line) {
  // One write for the line, so that it is not broken up by the schedule's lines from their thread.
  std::cout << (schedule::FormatUtcTimestamp(SystemClock::now()) + "  logger " + line + "\n") << std::flush;
}

void Loggers::Submit(remote::Job job) {
  synthesis::Sound sound;
  try {
    sound = remote::SoundOf(job, sound_);
  } catch (const synthesis::ProgrammeError& refusal) {
    Ended(job, {}, Report{.ending = Report::Ending::Failed, .message = refusal.what()});
    return;
  } catch (const std::bad_alloc&) {
    Ended(job, {}, Report{.ending = Report::Ending::Failed, .message = "Not enough memory for the message's sound"});
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    ++unended_;
  }
  transmit::Transmitter::QueuedJob queued{
      .sound = sound, .least_lead = std::chrono::milliseconds(job.ptt_delay_ms), .ended = {}};
  queued.ended = [this, job = std::move(job), sound](const Report& report) {
    Ended(job, sound, report);
    const std::lock_guard lock(mutex_);
    if (--unended_ == 0) allEnded_.notify_all();
  };
  transmitter_.Enqueue(station_, std::move(queued));
}

void Loggers::Ended(const remote::Job& job, const synthesis::Sound& sound, const Report& report) {
  if (report.ending == Report::Ending::Sent) {
    status_.SayLoggers("; a logger keyed last at " +
                       schedule::FormatUtcTime(report.ended.value_or(SystemClock::now())));
  } else if (report.ending != Report::Ending::Stopped) {
    process::ReportWarning(kProgram, "logger " + remote::PeerName(job.from) + ": " + remote::Quoted(job.as_sent) +
                                         " " + ResultOf(report.ending) + ": " + report.message);
  }
  if (log_ && sound.image) {
    Report logged = report;
    logged.message = "from logger " + remote::PeerName(job.from) + (report.message.empty() ? "" : "; " + report.message);
    const std::string line = transmit::LogLine(logged, remote::Printable(job.as_sent), *sound.image);
    try {
      transmit::AppendToLog(*log_, line);
    } catch (const transmit::LogError& error) {
      process::ReportError(kProgram, std::string(error.what()) + "; not logged: " + line.substr(0, line.size() - 1));
    }
  }
  keyer_.JobEnded(job.id, report.ending == Report::Ending::Sent ? remote::JobEnding::Sent : remote::JobEnding::Stopped);
}

}  // namespace beacon
