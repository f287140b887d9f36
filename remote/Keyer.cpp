/*
 * Turns a logger's datagrams into changed settings, jobs for the transmitter and replies. Receive
 * and JobEnded work alike: with the mutex held they change the state and only write down the calls
 * to make as Actions, and Run makes those calls once the mutex is free. An accepted text or tune
 * waits in pending_, with its reply if it has one, until JobEnded takes it out; queued_ is the sum
 * of the durations waiting there. A job carries its own copy of speed, tone and volume, so later
 * requests change later jobs alone.
 */
#include "remote/Keyer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "remote/Datagram.h"

namespace remote {
namespace {

using namespace protocol;

// The unit at 1 wpm, 1200 ms. Divided by a speed it gives the unit, divided by a unit the speed:
// 24 wpm and 50 ms belong together.
constexpr std::int32_t kParisUnitsPerMinute_ms = 60000 / 50;

// The station's unit is kept exactly and only the speed is rounded: 70 ms reads as 17 wpm, though
// UnitOf(17) is 71 ms. A relative speed change starts from that rounded speed.
KeyerSettings StartUp(const StationKeying& station) {
  const int wpm = std::clamp(static_cast<int>(std::lround(double(kParisUnitsPerMinute_ms) / station.unit_ms)),
                             kSlowest_wpm, kFastest_wpm);
  return {.wpm = wpm, .unit_ms = station.unit_ms, .tone_hz = station.tone_hz};
}

// How long the text keys under the station's keying, its frames rounded away: the units of every element and gap.
std::chrono::milliseconds Duration(const Job::Piece& piece, const StationKeying& station) {
  std::int64_t units = 0;
  // Counted in units first and turned into time once at the end: 50 units at 60 ms are 3000 ms.
  for (const char symbol : synthesis::EncodeText(piece.text, station.characters))
    for (const synthesis::Segment& segment : synthesis::ElementSegments(station.keying, symbol))
      units += segment.units - segment.less_units;
  return std::chrono::milliseconds(units * piece.unit_ms);
}

// Rounded to the nearest tenth in whole numbers: 1249 ms gives "1.2 s", 1250 ms gives "1.3 s".
std::string Seconds(std::chrono::milliseconds duration) {
  const auto tenths = (duration.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

std::string PeerName(const Peer& peer) {
  const bool six = peer.address.find(':') != std::string::npos;
  return (six ? "[" + peer.address + "]" : peer.address) + ":" + std::to_string(peer.port);
}

// Rounded to a whole millisecond, so 17 wpm gives 71 ms, not 70.6. The speed must be above 0.
std::int32_t UnitOf(int wpm) { return static_cast<std::int32_t>(std::lround(double(kParisUnitsPerMinute_ms) / wpm)); }

Keyer::Keyer(const StationKeying& station, JobQueue queue, Reply reply, Log log, std::chrono::milliseconds queue_bound)
    : station_(station),
      queue_(std::move(queue)),
      reply_(std::move(reply)),
      log_(std::move(log)),
      queueBound_(queue_bound),
      settings_(StartUp(station)) {}

void Keyer::Receive(std::string_view datagram, const Peer& from) {
  Actions actions;
  {
    const std::lock_guard lock(mutex_);
    Apply(datagram, from, actions);
  }
  // Outside the lock's block, because the mutex is not recursive: a JobEnded called from within
  // submit or abort_all would otherwise wait for it forever.
  Run(std::move(actions));
}

void Keyer::JobEnded(std::uint64_t id, JobEnding ending) {
  Actions actions;
  {
    const std::lock_guard lock(mutex_);
    const auto job = pending_.find(id);
    // An id no longer pending is ignored, so a second report of one job neither lowers queued_
    // twice nor replies twice.
    if (job == pending_.end()) return;
    Pending& ended = job->second;
    queued_ -= ended.duration;
    actions.log.push_back(PeerName(ended.from) + ": " + Quoted(ended.as_sent) + " " +
                          (ending == JobEnding::Sent ? "sent" : "stopped") + ", " + Seconds(ended.duration));
    // No reply is left here if none was due or if DropReplies has taken it, so an aborted job is
    // not answered again. A job stopped by other means still holds its reply, and its sender gets
    // the abort reply instead.
    if (ended.reply)
      actions.replies.emplace_back(ended.reply->first,
                                   ending == JobEnding::Sent ? ended.reply->second : std::string(kAbortReply));
    // Last, since `ended` refers into the entry erased here.
    pending_.erase(job);
  }
  Run(std::move(actions));
}

KeyerSettings Keyer::Settings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

std::chrono::milliseconds Keyer::Queued() const {
  const std::lock_guard lock(mutex_);
  return queued_;
}

// The order matters: submit may call JobEnded before it returns, and the "queued" line has to be
// in the log before that job's "sent".
void Keyer::Run(Actions actions) {
  for (const std::string& line : actions.log) log_(line);
  for (const auto& [to, bytes] : actions.replies) reply_(to, bytes);
  if (actions.abort_all) queue_.abort_all();
  if (actions.submit) queue_.submit(std::move(*actions.submit));
}

// Runs with the mutex held, so it calls none of the queue, reply or log functions itself but adds
// to `actions`.
void Keyer::Apply(std::string_view datagram, const Peer& from, Actions& actions) {
  const std::string sender = PeerName(from);
  const Request request = ParseDatagram(datagram, station_.characters);
  const auto note = [&](const std::string& line) { actions.log.push_back(sender + ": " + line); };

  if (const auto* text = std::get_if<KeyText>(&request)) {
    // A working copy: a text refused for its length leaves the speed as it was.
    KeyerSettings after = settings_;
    Job job;
    for (const TextPart& part : text->parts) {
      if (part.speed_change_wpm != 0) {
        // Clamped at each part, not once at the end: 2 wpm below the fastest, a rise of 5 gains
        // only 2, and a fall of 5 after it ends 3 below the start.
        after.wpm = std::clamp(after.wpm + part.speed_change_wpm, kSlowest_wpm, kFastest_wpm);
        after.unit_ms = UnitOf(after.wpm);
      }
      // A part with nothing to key still has its speed change counted, for the parts after it and
      // for later texts.
      if (part.keyed.empty()) continue;
      job.pieces.push_back({part.keyed, after.unit_ms});
      job.duration += Duration(job.pieces.back(), station_);
    }
    job.as_sent = text->as_sent;
    std::optional<std::pair<Peer, std::string>> reply;
    // The text's own '^' goes before an armed reply. An armed reply goes to the peer that armed
    // it, who need not be the sender of this text.
    if (text->reply)
      reply.emplace(from, text->as_sent + std::string(kReplyEnd));
    else if (armedReply_)
      reply.emplace(armedReply_->first, armedReply_->second + std::string(kReplyEnd));
    if (!text->skipped.empty()) note(Quoted(text->as_sent) + ": skipped " + Printable(text->skipped));
    if (!Queue(std::move(job), std::move(reply), from, actions)) return;
    settings_ = after;
    // Used up by an accepted text even when that text's own '^' was answered instead; a refused
    // text leaves it armed.
    armedReply_.reset();
    return;
  }
  if (std::holds_alternative<Reset>(request)) {
    DropReplies(actions, false);
    // The jobs stay in pending_, and in queued_, until the transmitter reports each one stopped.
    // Until then they count against the bound for new texts.
    if (!pending_.empty()) actions.abort_all = true;
    // Also ends word mode, which is off in fresh settings.
    settings_ = StartUp(station_);
    note("reset: " + std::to_string(settings_.wpm) + " wpm, " + std::to_string(settings_.tone_hz) + " Hz");
    return;
  }
  if (std::holds_alternative<Abort>(request)) {
    // Returns before DropReplies, so the replies waiting stay due.
    if (settings_.word_mode) return note("abort ignored in word mode");
    DropReplies(actions, true);
    if (!pending_.empty()) actions.abort_all = true;
    return note("abort");
  }
  if (std::holds_alternative<WordMode>(request)) {
    settings_.word_mode = true;
    return note("word mode: aborts ignored until a reset");
  }
  if (const auto* speed = std::get_if<SetSpeed>(&request)) {
    settings_.wpm = speed->wpm;
    settings_.unit_ms = UnitOf(speed->wpm);
    return note("speed " + std::to_string(speed->wpm) + " wpm");
  }
  if (const auto* tone = std::get_if<SetTone>(&request)) {
    settings_.tone_hz = tone->tone_hz;
    return note(tone->tone_hz == 0 ? std::string("sidetone off") : "tone " + std::to_string(tone->tone_hz) + " Hz");
  }
  if (const auto* weight = std::get_if<SetWeight>(&request)) {
    settings_.weight = weight->weight;
    return note("weight " + std::to_string(weight->weight));
  }
  if (const auto* volume = std::get_if<SetVolume>(&request)) {
    settings_.volume_percent = volume->percent;
    return note("volume " + std::to_string(volume->percent) + " percent");
  }
  if (const auto* delay = std::get_if<SetPttDelay>(&request)) {
    settings_.ptt_delay_ms = delay->delay_ms;
    return note("PTT delay " + std::to_string(delay->delay_ms) + " ms");
  }
  if (const auto* ptt = std::get_if<SetPtt>(&request))
    return note(std::string("PTT ") + (ptt->on ? "on" : "off") +
                " asked: PTT is keyed only while something is sent, and held between texts by the hang time");
  if (const auto* tune = std::get_if<Tune>(&request)) {
    Job job;
    // A tune has no pieces; its length is the key-down time itself. It passes the same bound as a
    // text but neither uses nor clears an armed reply.
    job.key_down = tune->duration;
    job.duration = tune->duration;
    job.as_sent = "tune " + std::to_string(tune->duration.count()) + " s";
    Queue(std::move(job), std::nullopt, from, actions);
    return;
  }
  if (const auto* armed = std::get_if<ArmReply>(&request)) {
    // Replaces a reply armed earlier, whoever armed it.
    armedReply_.emplace(from, armed->reply);
    return;
  }
  if (const auto* refused = std::get_if<Refused>(&request)) return note(refused->reason);
}

bool Keyer::Queue(Job job, std::optional<std::pair<Peer, std::string>> reply, const Peer& from, Actions& actions) {
  const std::string sender = PeerName(from);
  if (job.duration == std::chrono::milliseconds(0)) {
    // Nothing sounds: nothing for the transmitter, and the reply at once, as the daemon's queue is empty at once.
    actions.log.push_back(sender + ": " + Quoted(job.as_sent) + ": nothing to key");
    if (reply) actions.replies.push_back(std::move(*reply));
    return true;
  }
  // Filling the bound exactly is allowed: with a bound of 60 s and 50 s queued, 10 s more is
  // accepted and 10.1 s refused. A job longer than the bound is refused even when nothing is
  // queued.
  if (queued_ + job.duration > queueBound_) {
    actions.log.push_back(sender + ": " + Quoted(job.as_sent) + " refused: its " + Seconds(job.duration) +
                          " of Morse would make the " + Seconds(queued_) + " queued longer than " +
                          Seconds(queueBound_));
    return false;
  }
  // Ids start at 1 and are not used again, so a late report cannot end a newer job.
  job.id = ++lastId_;
  job.from = from;
  job.tone_hz = settings_.tone_hz;
  job.weight = settings_.weight;
  job.volume_percent = settings_.volume_percent;
  job.ptt_delay_ms = settings_.ptt_delay_ms;
  actions.log.push_back(sender + ": " + Quoted(job.as_sent) + " queued, " + Seconds(job.duration));
  // Entered before Run submits the job, so that a JobEnded from within submit finds it.
  pending_.emplace(job.id, Pending{from, job.as_sent, job.duration, std::move(reply)});
  queued_ += job.duration;
  // Moved from last, as the lines above still read the job.
  actions.submit = std::move(job);
  return true;
}

// Takes the reply from every pending job and the armed one, but leaves the jobs pending. With
// `answer` false, as for a reset, the replies vanish without a word.
void Keyer::DropReplies(Actions& actions, bool answer) {
  // One "break" to each sender with a reply waiting, as the daemon has one reply waiting at most.
  std::vector<Peer> answered;
  const auto drop = [&](std::optional<std::pair<Peer, std::string>>& reply) {
    if (!reply) return;
    if (answer && std::find(answered.begin(), answered.end(), reply->first) == answered.end()) {
      answered.push_back(reply->first);
      actions.replies.emplace_back(reply->first, std::string(kAbortReply));
    }
    reply.reset();
  };
  // In the order submitted, since the map is sorted by id; the armed reply comes last.
  for (auto& [id, job] : pending_) drop(job.reply);
  drop(armedReply_);
}

}  // namespace remote
