// The transmitter with a PTT of the test's own, which logs each step and fails when told to, playing into ALSA
// devices that capture to files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "schedule/Decide.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "synthesis/WaveBuilder.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/Files.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/Transmitter.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transmit::Report;

// What a LoggingPtt did, shared with the test: "open", "key", "release" and their failures ("key failed"...).
struct PttLog {
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<Clock::time_point> times;
  std::optional<std::chrono::milliseconds> hold;
  int key_failures = 0;
  int release_failures = 0;
  std::stop_source* stop_on_key = nullptr;

  std::vector<std::string> Steps() {
    const std::lock_guard lock(mutex);
    return steps;
  }
};

class LoggingPtt final : public transmit::Ptt {
 public:
  explicit LoggingPtt(PttLog& log) : log_(log) {}

  void Open(Deadline, std::stop_token) override { Step("open", nullptr); }
  void Key(std::chrono::milliseconds hold, Deadline, std::stop_token) override {
    log_.hold = hold;
    Step("key", &log_.key_failures);
    if (log_.stop_on_key != nullptr) log_.stop_on_key->request_stop();
  }
  void Release(Deadline) override { Step("release", &log_.release_failures); }

 private:
  void Step(const std::string& what, int* failures) {
    const std::lock_guard lock(log_.mutex);
    log_.times.push_back(Clock::now());
    if (failures != nullptr && *failures > 0) {
      --*failures;
      log_.steps.push_back(what + " failed");
      throw transmit::TransmitError("PTT could not be " + (what == "key" ? "keyed" : what + "d") + ": the rig said no");
    }
    log_.steps.push_back(what);
  }

  PttLog& log_;
};

class Transmitter : public testing::Test {
 protected:
  Transmitter()
      : alsa_(folder_.Path() / "asound.conf", testsupport::FileCapturePcm("radio", Capture(), "USB radio interface")) {}

  fs::path Capture() const { return folder_.Path() / "radio.raw"; }
  // Whether a tone was played. The file device takes samples at computer speed, not in real time, so a sound that
  // a real device would still hold in its buffer when PTT fails, and drop, is in the file already: whether it is
  // heard unkeyed is told through the sound server, in real time.
  bool Played() const { return testsupport::HoldsSound(Capture()); }

  transmit::Transmitter Make(std::chrono::milliseconds hang_time = 500ms,
                             std::function<void(const std::string&)> run_release_failed = {}) {
    return transmit::Transmitter(
        {.make_ptt = [this](const transmit::PttSettings&) { return std::make_unique<LoggingPtt>(log_); },
         .hang_time = hang_time,
         .run_release_failed = std::move(run_release_failed)});
  }

  static transmit::Station Station(std::string device = "radio", int lead_ms = 100, int tail_ms = 100) {
    return {.device = device,
            .ptt = {.type = transmit::PttType::Rts, .pttPort = "/dev/ttyS0", .lead_ms = lead_ms, .tail_ms = tail_ms}};
  }

  static synthesis::Sound Sound(const std::string& text) {
    return synthesis::BuildMarkedSound({.unit_ms = 55, .tone_hz = 850, .left_volume = 30000, .right_volume = 0}, text);
  }

  testsupport::TemporaryFolder folder_;
  testsupport::ScopedAlsaConfig alsa_;
  PttLog log_;
};

TEST_F(Transmitter, KeysOnlyToSendSoundAndReleasesOnEveryWayOut) {
  struct Case {
    std::string what;
    std::string text = "e";
    std::string device = "radio";
    int key_failures = 0;
    int release_failures = 0;
    enum { Never, BeforeKeying, WhileKeying } stop = Never;
    std::vector<std::string> steps = {};
    std::optional<bool> played = false;  // nothing: not told by a file device
    Report::Ending ending = Report::Ending::Sent;
    std::string message_says = {};
    bool ptt = true;
  };
  const Case cases[] = {
      {.what = "made", .steps = {"open", "key", "release"}, .played = true},
      {.what = "PTT not keyed", .key_failures = 1, .steps = {"open", "key failed", "release"}, .played = std::nullopt,
       .ending = Report::Ending::Failed, .message_says = "could not be keyed"},
      {.what = "no such device", .device = "plughw:CARD=gone,DEV=0", .steps = {"open"},
       .ending = Report::Ending::Failed, .message_says = "gone"},
      {.what = "release failed", .release_failures = 1, .steps = {"open", "key", "release failed"}, .played = true,
       .ending = Report::Ending::Failed, .message_says = "could not be released"},
      {.what = "nothing sounds", .text = "???", .ending = Report::Ending::NothingToSend,
       .message_says = "Nothing to send"},
      {.what = "empty", .text = "", .ending = Report::Ending::NothingToSend},
      {.what = "empty, without PTT", .text = "", .ending = Report::Ending::Sent, .ptt = false},
      {.what = "stopped before", .stop = Case::BeforeKeying, .ending = Report::Ending::Stopped},
      {.what = "stopped while keying", .stop = Case::WhileKeying, .steps = {"open", "key", "release"},
       .played = std::nullopt, .ending = Report::Ending::Stopped},
  };
  for (const Case& c : cases) {
    fs::remove(Capture());
    log_.steps.clear();
    log_.key_failures = c.key_failures;
    log_.release_failures = c.release_failures;
    std::stop_source stop;
    if (c.stop == Case::BeforeKeying) stop.request_stop();
    log_.stop_on_key = c.stop == Case::WhileKeying ? &stop : nullptr;
    transmit::Transmitter transmitter = Make();
    transmit::Station station = Station(c.device);
    if (!c.ptt) station.ptt.type = transmit::PttType::None;
    const Report report = transmitter.Send(station, Sound(c.text), {}, stop.get_token());
    EXPECT_EQ(log_.Steps(), c.steps) << c.what;
    if (c.played) EXPECT_EQ(Played(), *c.played) << c.what;
    EXPECT_EQ(report.ending, c.ending) << c.what << ": " << report.message;
    EXPECT_NE(report.message.find(c.message_says), std::string::npos) << c.what << ": " << report.message;
    // The report says when PTT was released, a transmission that was stopped or failed included.
    const bool released = !c.steps.empty() && c.steps.back() == "release";
    ASSERT_EQ(report.ptt_released.has_value(), released) << c.what;
    if (released && report.ptt_keyed) EXPECT_LE(*report.ptt_keyed, *report.ptt_released) << c.what;
  }
}

// The tail is waited with PTT keyed (the lead is the time to the first tone, which only a real-time device shows);
// a keying is given no more than the lead, the sound, the tail and two seconds, after which the rig program releases
// PTT by itself.
TEST_F(Transmitter, HoldsPttForTheTailAndNoLongerThanItMay) {
  transmit::Transmitter transmitter = Make();
  const auto sound = Sound("e");
  const Report report = transmitter.Send(Station("radio", 400, 300), sound, {});
  ASSERT_EQ(report.ending, Report::Ending::Sent) << report.message;
  ASSERT_EQ(log_.times.size(), 3u);
  EXPECT_GE(log_.times[2] - log_.times[1], 300ms);
  const auto sound_ms = static_cast<long long>(sound.image->Size() - 46) / 4 * 1000 / 44100;
  ASSERT_TRUE(log_.hold);
  EXPECT_EQ(log_.hold->count(), 400 + sound_ms + 300 + 2000);
  EXPECT_TRUE(report.ptt_keyed && report.first_tone && report.ended && report.ptt_released);
  EXPECT_LE(*report.ended, *report.ptt_released);
}

// On the air from the first tone to the tail after the last key-up, not after the sound's closing silence: "e" at
// 55 ms is a dot and 4 units of silence, so a 300 ms tail ends about 355 ms after the first tone, not 575 ms (each
// segment its whole frames, a millisecond short at most); without
// a tail, or with PTT off, the sound's own end comes later.
TEST_F(Transmitter, IsOnTheAirUntilTheTailAfterTheLastKeyUp) {
  transmit::Transmitter transmitter = Make();
  const synthesis::Sound sound = Sound("e");
  EXPECT_NEAR(transmitter.OnAir(Station("radio", 100, 300), sound).count(), 355, 2);
  EXPECT_NEAR(transmitter.OnAir(Station("radio", 100, 0), sound).count(), 275, 2);
  transmit::Station off = Station("radio", 100, 300);
  off.ptt.type = transmit::PttType::None;
  EXPECT_NEAR(transmitter.OnAir(off, sound).count(), 275, 2);
}

// One transmission or test at a time: a second asked for meanwhile is refused, never overlapped.
TEST_F(Transmitter, RefusesARequestWhileAnotherIsOn) {
  transmit::Transmitter transmitter = Make();
  std::promise<Report> first;
  transmitter.StartTest(Station().ptt, 1s, {}, [&first](const Report& report) { first.set_value(report); });
  const Report second = transmitter.Send(Station(), Sound("e"), {});
  EXPECT_EQ(second.ending, Report::Ending::Busy);
  const Report test = first.get_future().get();
  EXPECT_EQ(test.ending, Report::Ending::Sent) << test.message;
  EXPECT_EQ(log_.Steps(), (std::vector<std::string>{"open", "key", "release"}));
  EXPECT_FALSE(Played());
}

TEST_F(Transmitter, AMalformedImageIsRefusedBeforeAnythingIsOpened) {
  transmit::Transmitter transmitter = Make();
  auto notAnImage = std::make_shared<synthesis::MemoryImage>();
  notAnImage->WriteAscii("RIFF");
  EXPECT_EQ(transmitter.Send(Station(), {notAnImage, Sound("e").timeline}, {}).ending, Report::Ending::Failed);
  EXPECT_EQ(log_.Steps(), std::vector<std::string>{});
}

// A sound made as it plays goes out whole; one whose pieces fail on the way (not enough memory for the next) ends
// the transmission as failed, PTT released, and one whose first piece is no image opens nothing.
TEST_F(Transmitter, ASoundMadeAsItPlaysIsSentWholeAndOneWhosePiecesFailEndsReleased) {
  const synthesis::Message message = synthesis::ParseProgramme("text e\ncarrier 2 s\ntext t\n").messages[0];
  const synthesis::SoundSettings settings{55, 850, 30000, 0};
  const synthesis::Sound pieced = synthesis::SoundInPieces(message, settings);
  struct Case {
    std::string what;
    int pieces_before_failing;  // -1: none fails
    std::vector<std::string> steps;
    Report::Ending ending;
    std::string message_says;
  };
  const Case cases[] = {
      {"made", -1, {"open", "key", "release"}, Report::Ending::Sent, ""},
      {"out of memory on the way", 3, {"open", "key", "release"}, Report::Ending::Failed,
       "Not enough memory for the sound"},
      {"out of memory at once", 0, {}, Report::Ending::Failed, "Not enough memory for the sound"},
  };
  for (const Case& c : cases) {
    fs::remove(Capture());
    log_.steps.clear();
    synthesis::Sound sound = pieced;
    if (c.pieces_before_failing >= 0) {
      sound.pieces = [&pieced, left = c.pieces_before_failing] {
        return synthesis::NextPiece([made = pieced.pieces(), left]() mutable {
          if (left-- == 0) throw std::bad_alloc();
          return made();
        });
      };
    }
    transmit::Transmitter transmitter = Make();
    const Report report = transmitter.Send(Station(), sound, {});
    EXPECT_EQ(log_.Steps(), c.steps) << c.what;
    EXPECT_EQ(report.ending, c.ending) << c.what << ": " << report.message;
    EXPECT_NE(report.message.find(c.message_says), std::string::npos) << c.what << ": " << report.message;
  }
  const auto image = synthesis::ProgrammeSound(message, settings).WholeImage();
  const auto whole = image->Bytes();
  fs::remove(Capture());
  ASSERT_EQ(Make().Send(Station(), pieced, {}).ending, Report::Ending::Sent);
  EXPECT_TRUE(testsupport::ReadFile(Capture())
                  .ends_with(std::string(whole.begin() + synthesis::kWaveHeaderSize, whole.end())));
}

// The queue's jobs, as their ends were told: which job, how, and when.
struct JobEnds {
  struct End {
    int job;
    Report report;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::vector<End> ends;

  transmit::Transmitter::QueuedJob Job(int job, synthesis::Sound sound) {
    return {.sound = std::move(sound), .ended = [this, job](const Report& report) {
              const std::lock_guard lock(mutex);
              ends.push_back({job, report, Clock::now()});
            }};
  }
  std::vector<End> WaitFor(std::size_t count) {
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      const std::lock_guard lock(mutex);
      if (ends.size() >= count) return ends;
    }
    const std::lock_guard lock(mutex);
    return ends;
  }
};

// Jobs queued together go out in order inside one keying: PTT keyed once with the lead before the first, held across
// the second (keyed anew for its own length, never released between), and released the hang time after the last
// key-up. Each job is told Sent once, not before its last key-up.
TEST_F(Transmitter, SendsQueuedJobsBackToBackInOneKeyingAndHangsAfterTheLast) {
  transmit::Transmitter transmitter = Make(400ms);
  JobEnds ends;
  const synthesis::Sound first = Sound("e"), second = Sound("t");
  transmitter.Enqueue(Station("radio", 100, 100), ends.Job(1, first));
  transmitter.Enqueue(Station("radio", 100, 100), ends.Job(2, second));
  const auto ended = ends.WaitFor(2);
  ASSERT_EQ(ended.size(), 2u);
  for (int job = 1; job <= 2; ++job) {
    const JobEnds::End& end = ended[job - 1];
    EXPECT_EQ(end.job, job);
    EXPECT_EQ(end.report.ending, Report::Ending::Sent) << end.report.message;
    ASSERT_TRUE(end.report.first_tone && end.report.ended && end.report.ptt_keyed);
    EXPECT_LE(*end.report.first_tone, *end.report.ended);
  }
  EXPECT_EQ(ended[0].report.ptt_keyed, ended[1].report.ptt_keyed);
  for (const auto deadline = Clock::now() + 5s; log_.Steps().size() < 4 && Clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log_.Steps(), (std::vector<std::string>{"open", "key", "key", "release"}));
  const std::lock_guard lock(log_.mutex);
  ASSERT_EQ(log_.times.size(), 4u);
  EXPECT_GE(log_.times[3] - ended[1].at, 390ms);
  EXPECT_LT(log_.times[3] - ended[1].at, 2s);
  EXPECT_TRUE(Played());
}

// A release that fails after a run, its jobs told Sent already, is told on its own.
TEST_F(Transmitter, APttReleaseThatFailsAfterARunIsTold) {
  std::promise<std::string> told;
  transmit::Transmitter transmitter = Make(100ms, [&told](const std::string& problem) { told.set_value(problem); });
  log_.release_failures = 1;
  JobEnds ends;
  transmitter.Enqueue(Station(), ends.Job(1, Sound("e")));
  auto problem = told.get_future();
  ASSERT_EQ(problem.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(problem.get(), "PTT could not be released: the rig said no");
  EXPECT_EQ(ends.WaitFor(1).at(0).report.ending, Report::Ending::Sent);
}

// A job that comes within the hang time is held inside the keying; one that comes after it keys PTT anew.
TEST_F(Transmitter, HoldsPttForAJobThatComesWithinTheHangTime) {
  transmit::Transmitter transmitter = Make(600ms);
  JobEnds ends;
  transmitter.Enqueue(Station(), ends.Job(1, Sound("e")));
  ASSERT_EQ(ends.WaitFor(1).size(), 1u);
  std::this_thread::sleep_for(200ms);
  transmitter.Enqueue(Station(), ends.Job(2, Sound("e")));
  ASSERT_EQ(ends.WaitFor(2).size(), 2u);
  for (const auto deadline = Clock::now() + 5s; log_.Steps().size() < 4 && Clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(1200ms);
  transmitter.Enqueue(Station(), ends.Job(3, Sound("e")));
  const auto ended = ends.WaitFor(3);
  ASSERT_EQ(ended.size(), 3u);
  for (const JobEnds::End& end : ended) EXPECT_EQ(end.report.ending, Report::Ending::Sent) << end.report.message;
  for (const auto deadline = Clock::now() + 5s; log_.Steps().size() < 7 && Clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log_.Steps(), (std::vector<std::string>{"open", "key", "key", "release", "open", "key", "release"}));
}

// A transmission asked for while jobs are queued is not refused: it waits for the jobs queued before it, PTT
// released after them, and the job queued after it waits for it.
TEST_F(Transmitter, ATransmissionWaitsForTheJobsQueuedBeforeIt) {
  transmit::Transmitter transmitter = Make(2s);
  JobEnds ends;
  transmitter.Enqueue(Station(), ends.Job(1, Sound("e")));
  std::promise<std::pair<Report, Clock::time_point>> identification;
  transmitter.StartSending(Station(), Sound("k1"), {}, {}, [&identification](const Report& report) {
    identification.set_value({report, Clock::now()});
  });
  transmitter.Enqueue(Station(), ends.Job(2, Sound("e")));
  const auto [report, sentAt] = identification.get_future().get();
  EXPECT_EQ(report.ending, Report::Ending::Sent) << report.message;
  const auto ended = ends.WaitFor(2);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_LT(ended[0].at, sentAt);
  EXPECT_GT(ended[1].at, sentAt);
  for (const JobEnds::End& end : ended) EXPECT_EQ(end.report.ending, Report::Ending::Sent) << end.report.message;
  // The hang time is not waited for a transmission that waits: PTT went after the first job's tail.
  EXPECT_LT(*report.ptt_keyed - *ended[0].report.ended, 1500ms);
}

// A run of queued jobs is the operator's activity on the channel, which an identification after activity is due
// for; a transmission is the identification itself, after which nothing is due.
TEST_F(Transmitter, QueuedJobsAreActivityAndATransmissionIsAnIdentification) {
  transmit::Transmitter transmitter = Make(100ms);
  const schedule::AfterActivity rule{.longest = 10min};
  const auto decided = [&] {
    return schedule::Decide(rule, transmitter.HeardChannel().Timeline(), std::chrono::system_clock::now()).reason;
  };
  EXPECT_EQ(decided(), schedule::Action::Reason::NoActivity);
  JobEnds ends;
  transmitter.Enqueue(Station(), ends.Job(1, Sound("e")));
  ASSERT_EQ(ends.WaitFor(1).size(), 1u);
  for (const auto deadline = Clock::now() + 5s; log_.Steps().size() < 3 && Clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(decided(), schedule::Action::Reason::Due);
  ASSERT_EQ(transmitter.Send(Station(), Sound("k1"), {}).ending, Report::Ending::Sent);
  EXPECT_EQ(decided(), schedule::Action::Reason::NoActivity);
}

}  // namespace
