#include "transmit/Transmitter.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <future>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "audio/WaveFormat.h"
#include "synthesis/ToneSynthesizer.h"
#include "schedule/DurationText.h"
#include "transmit/RigLink.h"
#include "transmit/Wait.h"

namespace transmit {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the rig program may take to open the rig: Hamlib asks a rig several things, each with its own time-out.
constexpr std::chrono::seconds kOpenTime{15};
// How long a sound server may take to open and prepare a stream.
constexpr std::chrono::seconds kPrepareTime{5};
// Time for the rig program to answer a keying beyond the lead, and for a sound server beyond the sound's length.
constexpr milliseconds kKeyAnswerTime{250};
constexpr milliseconds kSoundMargin{1500};
constexpr milliseconds kStreamStartTime{5000};
// PTT is never held longer than the lead, the sound and the tail and this: the rig program releases it by itself.
constexpr milliseconds kLongestOverrun{2000};
// A release waits this long for the rig's answer; after a stop, well under a second: the rig program goes on trying
// without anyone waiting for it.
constexpr milliseconds kReleaseTime{3000};
constexpr milliseconds kReleaseAfterStopTime{500};
// A test keys for its time and is given this much more to key and release.
constexpr milliseconds kTestMargin{3000};
// A first tone planned this much in the past is too late to be sent as planned.
constexpr milliseconds kLateness{20};
// Without PTT, the last look at the channel is this long before the first tone: the stream still plays silence, and
// stopping it then lets nothing out.
constexpr milliseconds kLastLook{20};

milliseconds DurationOfFrames(std::int64_t frame_count) {
  return audio::DurationOf<milliseconds>(frame_count, synthesis::kFramesPerSecond);
}

// From the moment the emission starts or PTT is keyed to the first tone: the lead, or the emitter's own start-up,
// whichever is longer.
milliseconds Runway(milliseconds lead, milliseconds startUp) { return std::max(lead, startUp); }

// How long before its first tone a transmission begins: the runway, the rig's answer and making the way out ready.
milliseconds PreparationFor(milliseconds lead, milliseconds startUp, milliseconds ready) {
  return Runway(lead, startUp) + kKeyAnswerTime + ready;
}

// Every busy input but a named pipe is read by the rig program, which owns the rig and its cable.
bool RigProgramHears(const BusyInputSettings& busy) {
  return busy.type != DcdType::None && busy.type != DcdType::Pipe;
}

// The rig program holds PTT, the key line and the busy input it reads: it is opened for any of them.
bool UsesRigProgram(const Station& station) {
  return station.ptt.type != PttType::None || station.key.type != KeyType::Sound || RigProgramHears(station.busy);
}

// The last key-up's frame, from which the tail counts; the sound's end for a sound without marks.
std::int64_t LastKeyUpFrame(const synthesis::Timeline& timeline) {
  return timeline.marks.empty() ? timeline.frame_count : timeline.marks.back().frame;
}

// How long the rig may take to take a setting through CAT: Hamlib's time-out for an answer and its one retry.
constexpr milliseconds kRigSetTime{2500};
constexpr std::string_view kNotThroughCat =
    "Band hops and RF power steps are set through CAT, and the rig is not keyed through CAT: key PTT by RIG or by "
    "the rig's keyer, with its rig model";

// A setting of the rig that a sound asks for, a band hop or a power step, made while the key is up before its mark:
// a change of frequency or power under a tone would be heard, and many rigs refuse it. One before the first tone is
// made before PTT goes down, so that the transmission finds the rig on its band and at its power; any other at the
// key-up before its mark.
struct RigStep {
  std::optional<std::int64_t> key_up_frame;  // nothing: before PTT
  std::optional<std::int64_t> frequency_hz;
  std::optional<double> power_share;  // of the transmission's power
};

// The frame of the last key-up at or before `frame`; nothing before the first tone. A hop or a level lies between a
// sound's segments, where the last mark before it is the key-up of the tone before (at `frame` itself where that
// tone's segment ends with its key-up) and a key-down at `frame` is the next tone's, a classic tone's key-down being
// its segment's first frame.
std::optional<std::int64_t> KeyUpBefore(const synthesis::Timeline& timeline, std::int64_t frame) {
  auto after = std::ranges::lower_bound(timeline.marks, frame, {}, &synthesis::KeyMark::frame);
  if (after != timeline.marks.end() && after->frame == frame && !after->down) ++after;
  if (after == timeline.marks.begin()) return std::nullopt;
  return std::prev(after)->frame;
}

// The sound's band hops, and where the station steps its RF power by the sound's level steps (StepsRfPower), its
// power steps, each a share of the transmission's power (-10 dB a tenth); in the order they are made.
std::vector<RigStep> RigStepsOf(const Station& station, const synthesis::Sound& sound) {
  std::vector<RigStep> steps;
  for (const synthesis::HopMark& hop : sound.hops)
    steps.push_back({KeyUpBefore(sound.timeline, hop.frame), hop.frequency_hz, std::nullopt});
  if (StepsRfPower(station.key)) {
    double share = 1;
    for (const synthesis::LevelMark& level : sound.levels) {
      const double next = PowerShareOfLevel(level.level_dB);
      if (next != share) steps.push_back({KeyUpBefore(sound.timeline, level.frame), std::nullopt, next});
      share = next;
    }
  }
  std::ranges::stable_sort(steps, {}, [](const RigStep& step) { return step.key_up_frame.value_or(-1); });
  return steps;
}

// Makes one step; throws TransmitError.
void MakeStep(RigLink& rig, const RigStep& step, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + kRigSetTime;
  if (step.frequency_hz) rig.SetFrequency(*step.frequency_hz, deadline, stop);
  if (step.power_share) rig.SetPower(*step.power_share, deadline, stop);
}

// Sets the transmission's power back once its power has been stepped, on every way out; the rig program sets it
// back at PTT's release as well, and when it is let go.
class SteppedPower {
 public:
  explicit SteppedPower(Report& report) : report_(report) {}
  ~SteppedPower() {
    if (rig_ != nullptr) SetBack();
  }
  SteppedPower(const SteppedPower&) = delete;
  SteppedPower& operator=(const SteppedPower&) = delete;

  void Stepped(RigLink& rig) { rig_ = &rig; }
  // A failure is said in the report: the sound was sent all the same.
  void SetBack() {
    if (rig_ == nullptr) return;
    try {
      std::exchange(rig_, nullptr)->SetPower(1, std::chrono::steady_clock::now() + kRigSetTime, {});
    } catch (const TransmitError& failure) {
      report_.message += (report_.message.empty() ? "" : "; ") + std::string(failure.what());
    }
  }

 private:
  Report& report_;
  RigLink* rig_ = nullptr;
};

Report Ended(Report report, Report::Ending ending, std::string message = {}) {
  report.ending = ending;
  if (!message.empty()) report.message = report.message.empty() ? message : message + "; " + report.message;
  return report;
}

// NoPtt for PTT off, else a RigLink to the rig program.
Transmitter::Options WithDefaultPtt(Transmitter::Options options) {
  if (!options.make_ptt) {
    options.make_ptt = [program = options.rig_program, locks = options.lock_folder](const PttSettings& settings) {
      if (settings.type == PttType::None) return std::unique_ptr<Ptt>(std::make_unique<NoPtt>());
      return std::unique_ptr<Ptt>(std::make_unique<RigLink>(program, settings, locks));
    };
  }
  return options;
}

// Keeps PTT released on every way out: Release() releases it and notes the time or the failure in the report; the
// destructor releases a PTT left keyed by an exception.
class KeyedPtt {
 public:
  KeyedPtt(Ptt& ptt, Report& report) : ptt_(ptt), report_(report) {}
  ~KeyedPtt() {
    if (!released_) Release(kReleaseTime);
  }
  KeyedPtt(const KeyedPtt&) = delete;
  KeyedPtt& operator=(const KeyedPtt&) = delete;

  void Release(milliseconds within) {
    released_ = true;
    try {
      ptt_.Release(SteadyClock::now() + within);
      report_.ptt_released = SystemClock::now();
    } catch (const TransmitError& failure) {
      report_.message += (report_.message.empty() ? "" : "; ") + std::string(failure.what());
    }
  }

 private:
  Ptt& ptt_;
  Report& report_;
  bool released_ = false;
};

// The station's own signal on the channel, from PTT keyed (the first tone without PTT) until it is released: what
// its receiver hears then is not another station's activity.
class OwnSignal {
 public:
  OwnSignal(Channel& channel, SystemClock::time_point began) : channel_(channel) { channel.TellSendingBegan(began); }
  ~OwnSignal() { channel_.TellSent(SystemClock::now()); }
  OwnSignal(const OwnSignal&) = delete;
  OwnSignal& operator=(const OwnSignal&) = delete;

 private:
  Channel& channel_;
};

// A run of queued jobs on the channel, from its keying until PTT is released: the operator's own activity (a contest
// exchange), which the identification after activity is for, where a transmission is the identification itself.
class OperatorSignal {
 public:
  OperatorSignal(Channel& channel, SystemClock::time_point began) : channel_(channel) {
    channel.TellOperatorBegan(began);
  }
  ~OperatorSignal() { channel_.TellOperatorEnded(SystemClock::now()); }
  OperatorSignal(const OperatorSignal&) = delete;
  OperatorSignal& operator=(const OperatorSignal&) = delete;

 private:
  Channel& channel_;
};

// What cuts a keyed transmission or test off: a stop, or the end of the rig program that holds PTT, which must not
// wait for the next request to be noticed.
class CutOff {
 public:
  CutOff(std::stop_token stop, std::stop_token lost)
      : stop_(stop), byStop_(stop, Request{&cut_}), byLoss_(lost, Request{&cut_}) {}

  std::stop_token Token() const { return cut_.get_token(); }
  // After a wait cut short: a stop (which outweighs the loss that may have come with it), else the rig program's end.
  bool ByStop() const { return stop_.stop_requested(); }

 private:
  struct Request {
    std::stop_source* cut;
    void operator()() const { cut->request_stop(); }
  };
  std::stop_source cut_;
  std::stop_token stop_;
  std::stop_callback<Request> byStop_;
  std::stop_callback<Request> byLoss_;
};

// Why a transmission or test was cut off by the rig program's end, and when PTT was released after it.
std::string RigProgramEnded(const Report& report) {
  std::string message = "The rig program ended while PTT was keyed";
  if (report.ptt_released)
    message += "; the one started in its place released PTT at " + schedule::FormatUtcTimestamp(*report.ptt_released);
  return message;
}

}  // namespace

Transmitter::Transmitter(Options options)
    : options_(WithDefaultPtt(std::move(options))) {}

Transmitter::~Transmitter() {
  std::unique_lock lock(mutex_);
  if (!thread_) return;
  thread_->request_stop();
  lock.unlock();
  changed_.notify_all();
  thread_->join();
}

std::optional<std::string> Transmitter::StartThread() {
  // Made with the first request: a window that sends nothing needs no thread, and appears sooner without one.
  if (thread_) return std::nullopt;
  try {
    thread_.emplace([this](std::stop_token ending) { Run(ending); });
  } catch (const std::system_error& error) {
    return "Not enough memory to start the transmitter's thread (" + error.code().message() + ")";
  }
  return std::nullopt;
}

void Transmitter::Submit(Job job, std::stop_token stop, Done done) {
  {
    std::unique_lock lock(mutex_);
    if (busy_) {
      lock.unlock();
      done(Report{.ending = Report::Ending::Busy,
                  .message = "The transmitter is busy with another transmission or a PTT test"});
      return;
    }
    if (const auto failure = StartThread()) {
      lock.unlock();
      done(Report{.ending = Report::Ending::Failed, .message = *failure});
      return;
    }
    busy_ = true;
    request_ = Request{std::move(job), stop, std::move(done)};
    requestOrder_ = ++arrivals_;
  }
  changed_.notify_all();
}

void Transmitter::Enqueue(const Station& station, QueuedJob job) {
  {
    std::unique_lock lock(mutex_);
    if (const auto failure = StartThread()) {
      lock.unlock();
      job.ended(Report{.ending = Report::Ending::Failed, .message = *failure});
      return;
    }
    queue_.push_back({station, std::move(job), ++arrivals_});
  }
  changed_.notify_all();
}

void Transmitter::AbortQueue() {
  std::deque<Queued> dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    abortRun_.request_stop();
  }
  changed_.notify_all();
  for (Queued& queued : dropped)
    queued.job.ended(Report{.ending = Report::Ending::Stopped, .message = "Dropped from the queue by an abort"});
}

void Transmitter::Run(std::stop_token ending) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, ending, [this] { return request_.has_value() || !queue_.empty(); });
      if (ending.stop_requested()) break;
      // In the order they came: the jobs queued before a request go first, those queued after it wait for it.
      if (!queue_.empty() && (!request_ || queue_.front().order < requestOrder_)) {
        lock.unlock();
        SendQueued(ending);
        lock.lock();
        if (request_) request_->held_by_queue = true;  // asked for before the run ended, it waited for it
        continue;
      }
      request = std::move(*request_);
      request_.reset();
    }
    heldByQueue_ = request.held_by_queue;
    // The request's own stop, or the transmitter's end, stops it.
    std::stop_source stop;
    const std::stop_callback byRequest(request.stop, [&stop] { stop.request_stop(); });
    const std::stop_callback byEnding(ending, [&stop] { stop.request_stop(); });
    Report report;
    try {
      report = request.job(stop.get_token());
    } catch (const std::bad_alloc&) {
      report = Ended({}, Report::Ending::Failed, "Not enough memory for the transmission");
    } catch (const std::exception& failure) {
      report = Ended({}, Report::Ending::Failed, failure.what());
    }
    {
      const std::lock_guard lock(mutex_);
      busy_ = false;
    }
    request.done(report);
  }
  std::deque<Queued> left;
  {
    const std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (Queued& queued : left)
    queued.job.ended(Report{.ending = Report::Ending::Stopped, .message = "The transmitter was closed"});
  // The rig program releases PTT if it may be keyed, and ends; the pipe is let go.
  ptt_.reset();
  pipe_.reset();
}

void Transmitter::ClosePtt() {
  const bool heardByRigProgram = ptt_ && busySettings_.type != DcdType::None;
  ptt_.reset();
  if (heardByRigProgram && RigProgramHears(heard_)) channel_.Hear(true);
}

Ptt& Transmitter::OpenPtt(const PttSettings& settings, std::stop_token stop, const KeySettings& key,
                          const BusyInputSettings& busy) {
  const KeySettings line = key.type == KeyType::Sound ? KeySettings{} : KeySettings{key.type, key.port};
  const BusyInputSettings heard = RigProgramHears(busy) ? busy : BusyInputSettings{};
  if (!ptt_ || pttSettings_ != settings || keySettings_ != line || busySettings_ != heard) {
    ClosePtt();
    pttSettings_ = settings;
    keySettings_ = line;
    busySettings_ = heard;
    if (line.type == KeyType::Sound && heard.type == DcdType::None) {
      ptt_ = options_.make_ptt(settings);
    } else {
      auto link = std::make_unique<RigLink>(options_.rig_program, settings, line, options_.lock_folder);
      if (heard.type != DcdType::None) {
        link->SetBusyInput(heard);
        link->WatchChannel([this](const BusyWatch::Change& change) { channel_.Tell(change); }, {}, {});
      }
      ptt_ = std::move(link);
    }
  }
  try {
    ptt_->Open(SteadyClock::now() + kOpenTime, stop);
  } catch (const TransmitError&) {
    // Made afresh next time: a rig that went away may be back.
    ClosePtt();
    throw;
  }
  return *ptt_;
}

void Transmitter::Hear(const BusyInputSettings& busy) {
  if (heard_ == busy && (busy.type != DcdType::Pipe || pipe_)) return;
  pipe_.reset();
  // A rig program that reads another input than this one is let go, and one is opened for this input when needed.
  if (busySettings_.type != DcdType::None && busySettings_ != busy) ClosePtt();
  heard_ = busy;
  channel_.Hear(busy.type != DcdType::None);
  if (busy.type != DcdType::Pipe) return;
  try {
    pipe_.emplace(std::make_unique<PipeBusySource>(busy.port),
                  [this](const BusyWatch::Change& change) { channel_.Tell(change); });
  } catch (const TransmitError& error) {
    throw BusyInputRefused(error.what());
  }
}

Emitter& Transmitter::EmitterFor(const Station& station) {
  switch (station.key.type) {
    case KeyType::Sound: return audio_;
    case KeyType::Rig: return station.key.sidetone ? static_cast<Emitter&>(sidetonedRigKeyer_) : rigKeyer_;
    case KeyType::Dtr:
    case KeyType::Rts: break;
  }
  return station.key.sidetone ? static_cast<Emitter&>(sidetoned_) : keyLine_;
}

milliseconds Transmitter::Preparation(const Station& station, const synthesis::Sound& sound) {
  const milliseconds silenceFirst = DurationOfFrames(sound.timeline.first_tone_frame.value_or(0));
  const milliseconds lead(station.ptt.type == PttType::None ? 0 : station.ptt.lead_ms);
  const Emitter& emitter = EmitterFor(station);
  return PreparationFor(lead, emitter.StartUp(silenceFirst), emitter.ReadyTime());
}

milliseconds Transmitter::OnAir(const Station& station, const synthesis::Sound& sound) const {
  const synthesis::Timeline& timeline = sound.timeline;
  const std::int64_t first = timeline.first_tone_frame.value_or(0);
  if (station.ptt.type == PttType::None) return DurationOfFrames(timeline.frame_count - first);
  // Keyed until the tail after the last key-up, however long the sound's closing silence plays.
  return std::max(DurationOfFrames(timeline.frame_count - first),
                  DurationOfFrames(LastKeyUpFrame(timeline) - first) + milliseconds(station.ptt.tail_ms));
}

void Transmitter::StartSending(const Station& station, synthesis::Sound sound, When when, std::stop_token stop,
                               Done done) {
  Submit([this, station, sound = std::move(sound), when](std::stop_token stop) {
    return Transmit(station, sound, when, stop);
  }, stop, std::move(done));
}

void Transmitter::StartTest(const PttSettings& ptt, milliseconds hold, std::stop_token stop, Done done) {
  Submit([this, ptt, hold](std::stop_token stop) { return TestPtt(ptt, hold, stop); }, stop, std::move(done));
}

namespace {

Report Wait(const std::function<void(Transmitter::Done)>& start) {
  std::promise<Report> ended;
  start([&ended](const Report& report) { ended.set_value(report); });
  return ended.get_future().get();
}

}  // namespace

void Transmitter::OpenThen(const Station& station, std::stop_token stop,
                           const std::function<void(Ptt&, std::stop_token)>& then) {
  std::exception_ptr failure;  // kept as it was thrown, so that a refusal stays one
  const Report report = Wait([&](Done done) {
    Submit(
        [this, &station, &failure, &then](std::stop_token stop) {
          try {
            Hear(station.busy);
            then(OpenPtt(station.ptt, stop, station.key, station.busy), stop);
          } catch (const TransmitError&) {
            failure = std::current_exception();
          }
          return Report{.ending = Report::Ending::Sent};
        },
        stop, std::move(done));
  });
  if (report.ending != Report::Ending::Sent) throw TransmitError(report.message);
  if (failure) std::rethrow_exception(failure);
}

void Transmitter::Open(const Station& station, std::stop_token stop) {
  OpenThen(station, stop, [](Ptt&, std::stop_token) {});
}

void Transmitter::CheckRigSets(const Station& station, bool frequency, std::optional<double> lowest_power_share,
                               std::stop_token stop) {
  if (!HasCatRig(station)) throw TransmitError(std::string(kNotThroughCat));
  OpenThen(station, stop, [&](Ptt& ptt, std::stop_token stop) {
    if (auto* rig = dynamic_cast<RigLink*>(&ptt))
      rig->CheckSets(frequency, lowest_power_share, SteadyClock::now() + kRigSetTime, stop);
  });
}

Report Transmitter::Send(const Station& station, synthesis::Sound sound, When when, std::stop_token stop) {
  return Wait([&](Done done) { StartSending(station, std::move(sound), when, stop, std::move(done)); });
}

Report Transmitter::Test(const PttSettings& ptt, milliseconds hold, std::stop_token stop) {
  return Wait([&](Done done) { StartTest(ptt, hold, stop, std::move(done)); });
}

std::vector<RigModel> Transmitter::RigModels() const { return ListRigModels(options_.rig_program); }

Report Transmitter::Transmit(const Station& station, const synthesis::Sound& sound, When when, std::stop_token stop) {
  Report report{.planned_first_tone = when.first_tone};
  if (stop.stop_requested()) return Ended(report, Report::Ending::Stopped);  // a stop that came first keys nothing
  try {
    Hear(station.busy);  // at once, so that the input has been read by the time PTT would go down
  } catch (const TransmitError& error) {
    return Ended(report, Report::Ending::Failed, error.what());
  }
  const synthesis::Timeline& timeline = sound.timeline;
  const bool keyed = station.ptt.type != PttType::None;
  // A transmitter is keyed only to send a tone. Without PTT a silent sound plays as any other: nothing goes on the
  // air either way.
  if (!timeline.first_tone_frame && keyed)
    return Ended(report, Report::Ending::NothingToSend, "Nothing to send: no character of the message sounds");
  const std::int64_t firstToneFrame = timeline.first_tone_frame.value_or(0);
  // Without PTT there is no transmitter to wait for: the sound plays as soon as it is asked for.
  const milliseconds lead(keyed ? station.ptt.lead_ms : 0);
  const milliseconds tail(keyed ? station.ptt.tail_ms : 0);
  const milliseconds length = DurationOfFrames(timeline.frame_count);
  const milliseconds silenceFirst = DurationOfFrames(firstToneFrame);
  Emitter& emitter = EmitterFor(station);
  const milliseconds startUp = emitter.StartUp(silenceFirst);
  const std::vector<RigStep> rigSteps = RigStepsOf(station, sound);
  if (!rigSteps.empty() && !HasCatRig(station))
    return Ended(report, Report::Ending::Failed, std::string(kNotThroughCat));

  if (when.first_tone && !WaitUntil(*when.first_tone - PreparationFor(lead, startUp, emitter.ReadyTime()), stop))
    return Ended(report, Report::Ending::Stopped);

  // A sound the emitter cannot send (a malformed image) fails before anything is opened; the way out is made ready
  // after the rig has opened (a rig that fails plays nothing) and before anything is keyed: a sound device that is
  // missing keys nothing.
  std::unique_ptr<Emission> emission;
  try {
    emission = emitter.Start(station, sound);
  } catch (const TransmitError& error) {
    return Ended(report, Report::Ending::Failed, error.what());
  }
  Ptt* ptt = nullptr;
  if (UsesRigProgram(station)) {
    try {
      ptt = &OpenPtt(station.ptt, stop, station.key, station.busy);
    } catch (const TransmitError& error) {
      return Ended(report, stop.stop_requested() ? Report::Ending::Stopped : Report::Ending::Failed, error.what());
    }
  }
  // The steps before the first tone are made before PTT goes down, while the way out is made ready.
  RigLink* rig = dynamic_cast<RigLink*>(ptt);
  if (!rigSteps.empty() && rig == nullptr)
    return Ended(report, Report::Ending::Failed, "Band hops and RF power steps need the rig program, which sets them");
  SteppedPower steppedPower(report);
  const auto madeBeforePtt =
      std::ranges::find_if(rigSteps, [](const RigStep& step) { return step.key_up_frame.has_value(); });
  try {
    for (auto step = rigSteps.begin(); step != madeBeforePtt; ++step) {
      if (step->power_share) steppedPower.Stepped(*rig);
      MakeStep(*rig, *step, stop);
    }
    if (stop.stop_requested()) return Ended(report, Report::Ending::Stopped);
  } catch (const TransmitError& error) {
    return Ended(report, Report::Ending::Failed, error.what());
  }
  try {
    if (!emission->WaitPrepared(SteadyClock::now() + kPrepareTime, stop)) return Ended(report, Report::Ending::Stopped);
  } catch (const TransmitError& error) {
    return Ended(report, Report::Ending::Failed, error.what());
  }

  // A step under way is made at its instant: the sound is aimed then, even where nothing else would aim it.
  std::optional<audio::Aim> aim;
  if (keyed || when.first_tone || madeBeforePtt != rigSteps.end()) {
    const SystemClock::time_point soonest = SystemClock::now() + Runway(lead, startUp);
    aim = audio::Aim{static_cast<std::size_t>(firstToneFrame), when.first_tone.value_or(soonest + kKeyAnswerTime)};
    // Held past its instant by a logger's messages, it is kept off the channel as from any other station's traffic.
    if (aim->at < soonest - kLateness && heldByQueue_)
      return Ended(report, Report::Ending::ChannelBusy,
                   "Not keyed: the loggers' messages queued before it held the transmitter past its first tone");
    if (aim->at < soonest - kLateness)
      return Ended(report, Report::Ending::Failed, "Too late: the transmission was not ready before its first tone");
  }
  // The channel, last thing before PTT goes down (just before the first tone where no PTT is keyed): a busy one keys
  // nothing. Once keyed, the transmission goes on whatever the receiver hears, its own signal perhaps.
  const auto channelBusy = [&] { return !when.over_busy_channel && channel_.Busy(); };
  const auto notKeyed = [&] {
    emission->Stop();
    return Ended(report, Report::Ending::ChannelBusy, "Not keyed: " + channel_.Describe());
  };
  // Without PTT, a look before the stream starts as well: it may take its samples ahead of time.
  if (!keyed && channelBusy()) return notKeyed();
  emission->Go(aim);

  // PTT keyed the lead before the first tone, which the emission puts at its planned instant.
  std::optional<KeyedPtt> keyedPtt;
  std::optional<OwnSignal> ownSignal;
  if (!keyed && aim && channel_.Heard()) {
    if (!WaitUntil(aim->at - kLastLook, stop)) return Ended(report, Report::Ending::Stopped);
    if (channelBusy()) return notKeyed();
  }
  if (!keyed) ownSignal.emplace(channel_, SystemClock::now());
  if (keyed) {
    if (!WaitUntil(aim->at - lead, stop)) return Ended(report, Report::Ending::Stopped);
    if (channelBusy()) return notKeyed();
    keyedPtt.emplace(*ptt, report);
    try {
      ptt->Key(lead + length + tail + kLongestOverrun, SteadyClock::now() + lead + kKeyAnswerTime, stop);
      report.ptt_keyed = SystemClock::now();
      ownSignal.emplace(channel_, *report.ptt_keyed);
    } catch (const TransmitError& error) {
      // Nothing is sent without PTT: the emission, still silent, is cut off.
      emission->Stop();
      keyedPtt->Release(kReleaseAfterStopTime);
      keyedPtt.reset();
      ClosePtt();  // opened afresh next time: the rig may have gone away and come back
      return Ended(report, Report::Ending::Failed, error.what());
    }
  }

  // However the emission fares, PTT is released when the sound should long have been out. An aimed emission is
  // running already; a sound played at once may take a sound server a few seconds to start.
  const auto steadyOf = [](SystemClock::time_point at) {
    return SteadyClock::now() + std::chrono::ceil<milliseconds>(at - SystemClock::now());
  };
  const auto soundDeadline = aim ? steadyOf(aim->at) + (length - silenceFirst) + kSoundMargin
                                 : SteadyClock::now() + length + kStreamStartTime;
  const CutOff cutOff(stop, ptt ? ptt->Lost() : std::stop_token());
  // The tail counts from the last key-up, not from the end of the sound's closing silence: PTT is released then
  // even while the silence still plays.
  const auto release = aim ? steadyOf(aim->at) + DurationOfFrames(LastKeyUpFrame(timeline) - firstToneFrame) + tail
                           : SteadyClock::now();
  std::optional<audio::Played> played;
  bool pttReleased = false;
  const auto releasePtt = [&](milliseconds within) {
    if (!keyedPtt || pttReleased) return;
    keyedPtt->Release(within);
    pttReleased = true;
  };
  try {
    // The steps under way, each at the key-up before its mark: a rig that refuses one, or does not answer, cuts the
    // transmission off.
    for (auto step = madeBeforePtt; step != rigSteps.end(); ++step) {
      if (!WaitUntil(steadyOf(aim->at) + DurationOfFrames(*step->key_up_frame - firstToneFrame), cutOff.Token()))
        break;
      if (step->power_share) steppedPower.Stepped(*rig);
      MakeStep(*rig, *step, cutOff.Token());
    }
    played = emission->WaitEnded(keyedPtt ? std::min(release, soundDeadline) : soundDeadline, cutOff.Token());
    if (keyedPtt && !played && !cutOff.Token().stop_requested() && release < soundDeadline) {
      releasePtt(kReleaseTime);
      played = emission->WaitEnded(soundDeadline, stop);
    }
  } catch (const TransmitError& error) {
    emission->Stop();
    releasePtt(kReleaseTime);
    return Ended(report, Report::Ending::Failed, error.what());
  }
  if (!played || played->stopped) {
    emission->Stop();
    const bool stopped = cutOff.ByStop();
    releasePtt(stopped ? kReleaseAfterStopTime : kReleaseTime);
    if (stopped) return Ended(report, Report::Ending::Stopped);
    if (cutOff.Token().stop_requested()) return Ended(report, Report::Ending::Failed, RigProgramEnded(report));
    return Ended(report, Report::Ending::Failed, emission->Overdue());
  }
  report.first_tone = played->aimed_frame_out;
  report.ended = played->ended;
  steppedPower.SetBack();

  // Without PTT there is no tail: the transmission has ended with its sound, however soon a device took it.
  const bool tailWaited = !keyedPtt || pttReleased || WaitUntil(release, cutOff.Token());
  const bool stopped = !tailWaited && cutOff.ByStop();
  releasePtt(stopped ? kReleaseAfterStopTime : kReleaseTime);
  if (stopped) return Ended(report, Report::Ending::Stopped);
  if (!tailWaited) return Ended(report, Report::Ending::Failed, RigProgramEnded(report));
  // A release that failed says so; the sound was sent all the same.
  return Ended(report, report.message.empty() ? Report::Ending::Sent : Report::Ending::Failed);
}

Report Transmitter::TestPtt(const PttSettings& settings, milliseconds hold, std::stop_token stop) {
  Report report;
  if (settings.type == PttType::None) return Ended(report, Report::Ending::NothingToSend, "PTT is off: nothing to key");
  try {
    // The key line and the busy input stay as they are: a test of PTT does not deafen the station.
    Ptt& ptt = OpenPtt(settings, stop, keySettings_, busySettings_);
    KeyedPtt keyed(ptt, report);
    ptt.Key(hold + kLongestOverrun, SteadyClock::now() + kTestMargin, stop);
    report.ptt_keyed = SystemClock::now();
    const CutOff cutOff(stop, ptt.Lost());
    const bool held = WaitFor(hold, cutOff.Token());
    const bool stopped = !held && cutOff.ByStop();
    keyed.Release(stopped ? kReleaseAfterStopTime : kReleaseTime);
    if (stopped) return Ended(report, Report::Ending::Stopped);
    if (!held) return Ended(report, Report::Ending::Failed, RigProgramEnded(report));
  } catch (const TransmitError& error) {
    return Ended(report, stop.stop_requested() ? Report::Ending::Stopped : Report::Ending::Failed, error.what());
  }
  return Ended(report, report.message.empty() ? Report::Ending::Sent : Report::Ending::Failed);
}

std::optional<Transmitter::Queued> Transmitter::NextQueued(const Station& station, SteadyClock::time_point until,
                                                           std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, stop, until, [this] { return request_.has_value() || !queue_.empty(); });
  if (stop.stop_requested() || queue_.empty()) return std::nullopt;
  if (request_ && requestOrder_ < queue_.front().order) return std::nullopt;
  if (queue_.front().station != station) return std::nullopt;
  Queued next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

void Transmitter::SendQueued(std::stop_token ending) {
  std::optional<Queued> job;
  std::stop_token aborted;
  {
    const std::lock_guard lock(mutex_);
    abortRun_ = std::stop_source();  // an abort before this run was for the jobs it dropped
    aborted = abortRun_.get_token();
    job.emplace(std::move(queue_.front()));
    queue_.pop_front();
  }
  std::stop_source cut;
  const std::stop_callback byEnding(ending, [&cut] { cut.request_stop(); });
  const std::stop_callback byAbort(aborted, [&cut] { cut.request_stop(); });
  const std::stop_token stop = cut.get_token();

  const Station station = job->station;
  const bool keyed = station.ptt.type != PttType::None;
  const milliseconds tail(keyed ? station.ptt.tail_ms : 0);
  // PTT hangs for the next job at least as long as the tail would hold it.
  const milliseconds hang = std::max(options_.hang_time, tail);
  Report keying;  // PTT's keying and release across the run
  std::optional<KeyedPtt> keyedPtt;
  std::optional<OperatorSignal> onTheAir;
  Ptt* ptt = nullptr;
  SteadyClock::time_point lastEnd = SteadyClock::now();

  while (job) {
    Report report{.ptt_keyed = keying.ptt_keyed};
    const auto end = [&](Report::Ending ending, std::string message = {}) {
      job->job.ended(Ended(report, ending, std::move(message)));
      job.reset();
    };
    const synthesis::Sound& sound = job->job.sound;
    if (stop.stop_requested()) {
      end(Report::Ending::Stopped);
      break;
    }
    if (!sound.timeline.first_tone_frame) {
      end(Report::Ending::NothingToSend, "Nothing to send: no character of the message sounds");
      job = NextQueued(station, lastEnd + hang, stop);
      continue;
    }
    const bool first = !onTheAir;  // the job that starts the run, and its keying
    try {
      if (first) Hear(station.busy);  // at once, so that the input has been read by the time PTT would go down
      const std::unique_ptr<Emission> emission = EmitterFor(station).Start(station, sound);
      if (!ptt && UsesRigProgram(station)) ptt = &OpenPtt(station.ptt, stop, station.key, station.busy);
      if (!emission->WaitPrepared(SteadyClock::now() + kPrepareTime, stop)) {
        end(Report::Ending::Stopped);
        break;
      }
      // The channel, last thing before PTT goes down (before the sound starts where no PTT is keyed), for the job
      // that starts the run alone: once keyed, the run goes on whatever the receiver hears, its own signal perhaps.
      if (first && channel_.Busy()) {
        emission->Stop();
        end(Report::Ending::ChannelBusy, "Not keyed: " + channel_.Describe());
        break;
      }
      // Played as soon as the way out takes it, not aimed: a stream measured before its first tone would hold every
      // job back by its priming. PTT's lead is then the least time to the first tone, as a logger's PTT delay is.
      const milliseconds lead = keyed && first ? std::max(milliseconds(station.ptt.lead_ms), job->job.least_lead)
                                               : milliseconds(0);
      const milliseconds length = DurationOfFrames(sound.timeline.frame_count);
      if (keyed) {
        if (first) keyedPtt.emplace(*ptt, keying);
        // Each job keys PTT anew for its own length and the hang after it: PTT never outlives what was queued.
        try {
          ptt->Key(lead + length + hang + kLongestOverrun, SteadyClock::now() + kKeyAnswerTime, stop);
          if (first) report.ptt_keyed = keying.ptt_keyed = SystemClock::now();
        } catch (const TransmitError& error) {
          // Nothing is sent without PTT: the emission, still silent, is cut off.
          emission->Stop();
          keyedPtt->Release(kReleaseAfterStopTime);
          keyedPtt.reset();
          ClosePtt();  // opened afresh next time: the rig may have gone away and come back
          end(stop.stop_requested() ? Report::Ending::Stopped : Report::Ending::Failed, error.what());
          break;
        }
      }
      if (first) onTheAir.emplace(channel_, SystemClock::now());
      const CutOff cutOff(stop, ptt ? ptt->Lost() : std::stop_token());
      if (!WaitFor(lead, cutOff.Token())) {
        emission->Stop();
        end(cutOff.ByStop() ? Report::Ending::Stopped : Report::Ending::Failed, RigProgramEnded(keying));
        break;
      }
      emission->Go(std::nullopt);
      const std::optional<audio::Played> played =
          emission->WaitEnded(SteadyClock::now() + length + kStreamStartTime, cutOff.Token());
      if (!played || played->stopped) {
        emission->Stop();
        if (cutOff.ByStop()) end(Report::Ending::Stopped);
        else if (cutOff.Token().stop_requested()) end(Report::Ending::Failed, RigProgramEnded(keying));
        else end(Report::Ending::Failed, emission->Overdue());
        break;
      }
      lastEnd = SteadyClock::now();
      report.first_tone = played->aimed_frame_out;
      report.ended = played->ended;
      end(Report::Ending::Sent);
    } catch (const TransmitError& error) {
      end(stop.stop_requested() ? Report::Ending::Stopped : Report::Ending::Failed, error.what());
      break;
    } catch (const std::bad_alloc&) {
      end(Report::Ending::Failed, "Not enough memory for the transmission");
      break;
    }
    job = NextQueued(station, lastEnd + hang, stop);
  }
  if (!keyedPtt) return;
  // The tail after the last sound, even when the run ends early for a request that waits; an abort releases at once.
  const bool tailWaited = WaitUntil(lastEnd + tail, stop);
  keyedPtt->Release(tailWaited ? kReleaseTime : kReleaseAfterStopTime);
  if (!keying.ptt_released && options_.run_release_failed) options_.run_release_failed(keying.message);
}

}  // namespace transmit
