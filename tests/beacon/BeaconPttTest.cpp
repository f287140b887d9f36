// keyquill-beacon keying Hamlib's dummy rig through rigctld while it plays into the test run's PulseAudio sink: PTT
// read back from the rig every few milliseconds and set beside the recorded sound.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/ProgrammePresets.h"
#include "tests/beacon/BeaconProcess.h"
#include "tests/beacon/FrozenSoundServer.h"
#include "tests/support/DummyRig.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;
using testsupport::FramesOf;
using testsupport::PttChange;

constexpr auto kLongEnough = 30s;

long long Ms(std::size_t frames) { return static_cast<long long>(frames) * 1000 / testsupport::kFramesPerSecond; }

// One moment of a transmission, in frames of the recording.
struct Event {
  std::string what;  // "key", "sound", "silence", "release"
  std::size_t frame = 0;
};

// The events of one recording and its PTT changes, in time order, one a line with the milliseconds since the first.
std::vector<Event> Events(const std::vector<std::int16_t>& samples, const std::vector<PttChange>& changes) {
  std::vector<Event> events;
  for (const PttChange& change : changes) {
    if (change.keyed || !events.empty()) events.push_back({change.keyed ? "key" : "release", change.frame});
  }
  const auto runs = testsupport::FindKeyingRuns(samples);
  const auto first = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.tone; });
  const auto last = std::find_if(runs.rbegin(), runs.rend(), [](const auto& run) { return run.tone; });
  if (first != runs.end()) {
    events.push_back({"sound", first->first_frame});
    events.push_back({"silence", last->EndFrame()});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  return events;
}

std::string Rows(const std::vector<Event>& events) {
  std::ostringstream rows;
  for (const Event& event : events) rows << "\n  " << Ms(event.frame - events.front().frame) << " ms  " << event.what;
  return rows.str();
}

std::vector<std::string> Names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& event : events) names.push_back(event.what);
  return names;
}

long long MsBetween(const std::vector<Event>& events, std::size_t from, std::size_t to) {
  return Ms(events[to].frame) - Ms(events[from].frame);
}

// Stops the recording once it holds what the sink has played until now: the sink plays silence all the time, so the
// recording keeps pace with the clock, but its reader falls behind on a busy machine.
std::vector<std::int16_t> StopWhenCaughtUp(testsupport::SinkRecorder& recorder,
                                           std::chrono::steady_clock::time_point recording_started) {
  const auto now = std::chrono::steady_clock::now();
  const auto played_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - recording_started).count();
  for (const auto deadline = now + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (recorder.FramesRecorded() >= FramesOf(static_cast<std::size_t>(played_ms))) break;
    std::this_thread::sleep_for(20ms);
  }
  return recorder.Stop();
}

class BeaconPtt : public testing::Test {
 protected:
  // The beacon keying `rig` as a radio reached through rigctld.
  static std::vector<std::string> Arguments(const std::string& rig, std::vector<std::string> more) {
    std::vector<std::string> arguments{"--ptt-type", "RIG", "--model", "2", "--rig-file", rig};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  // The beacon with `options` ends with `exit_code`, its last line on standard error saying `says`, and PTT never
  // keyed.
  void ExpectEndedUnkeyed(const std::vector<std::string>& options, int exit_code, const std::string& says) {
    testsupport::PttSampler sampler(rig_);
    BeaconProcess beacon(folder_.Path(), Arguments(rig_, options));
    EXPECT_EQ(beacon.ExitCode(kLongEnough), exit_code) << says;
    std::this_thread::sleep_for(100ms);
    const std::vector<PttChange> changes = sampler.Stop();
    const std::vector<std::string> errors = beacon.ErrorLines();
    ASSERT_FALSE(errors.empty()) << beacon.Errors();
    EXPECT_NE(errors.back().find(says), std::string::npos) << errors.back();
    ASSERT_EQ(changes.size(), 1u) << says << ": keyed";
    EXPECT_FALSE(changes.front().keyed);
  }

  testsupport::TemporaryFolder folder_;
  const std::string rig_ = testsupport::FixtureRigAddress();
};

// PTT is keyed the lead time before the first tone and released the tail time after the last tone (not after the
// 4 units of silence that close the sound), at 0, 300 and 1000 ms of lead: the first tone is placed by the stream's own
// measure of its delay, so that the lead is the lead.
TEST_F(BeaconPtt, KeysTheLeadBeforeTheFirstToneAndReleasesTheTailAfterTheLastTone) {
  constexpr long long unit_ms = 55, tail_ms = 600;
  for (const long long lead_ms : {0, 300, 1000}) {
    testsupport::SinkRecorder recorder(folder_.Path() / ("sink-" + std::to_string(lead_ms) + ".raw"));
    const auto recordingStarted = std::chrono::steady_clock::now();
    testsupport::PttSampler sampler(rig_, [&recorder] { return recorder.FramesRecorded(); });
    BeaconProcess beacon(folder_.Path(),
                         Arguments(rig_, {"--ptt-lead", std::to_string(lead_ms), "--ptt-tail", "600", "--count", "1",
                                          "--unit", "55", "--device", "default", "k1"}));
    ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
    std::this_thread::sleep_for(100ms);
    const std::vector<PttChange> changes = sampler.Stop();
    const std::vector<std::int16_t> samples = StopWhenCaughtUp(recorder, recordingStarted);

    std::vector<Event> events = Events(samples, changes);
    // Keyed with the first tone, when there is no lead: either may be sampled first.
    if (lead_ms == 0 && events.size() > 1 && events[0].what == "sound") std::swap(events[0].what, events[1].what);
    ASSERT_EQ(Names(events), (std::vector<std::string>{"key", "sound", "silence", "release"}))
        << "lead " << lead_ms << Rows(events);
    EXPECT_EQ(testsupport::DecodeMorse(testsupport::FindKeyingRuns(samples), FramesOf(unit_ms)), "K1");
    // PTT is read every few milliseconds, and the recording's reader lags a little: 50 ms either way.
    EXPECT_NEAR(std::abs(MsBetween(events, 0, 1)), lead_ms, 50) << "lead " << lead_ms << Rows(events);
    const long long silenceToRelease = MsBetween(events, 2, 3);
    EXPECT_GE(silenceToRelease, tail_ms - 30) << Rows(events);
    EXPECT_LE(silenceToRelease, tail_ms + 400) << Rows(events);
  }
}

// SIGTERM in the middle of a 25-second sound cuts it off and releases PTT, all within a second, and the log says
// so; and so does every other signal that would end the beacon from outside.
TEST_F(BeaconPtt, AStopSignalMidTransmissionReleasesPttWithinASecond) {
  for (const int signal_number : {SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN}) {
    const std::filesystem::path log = folder_.Path() / ("log-" + std::to_string(signal_number) + ".csv");
    testsupport::PttSampler sampler(rig_);
    BeaconProcess beacon(folder_.Path(), Arguments(rig_, {"--unit", "110", "--device", "default", "--log",
                                                          log.string(), "0000000000"}));
    ASSERT_TRUE(sampler.WaitFor(true, std::chrono::steady_clock::now() + kLongEnough))
        << strsignal(signal_number) << ": PTT never keyed: " << beacon.Errors();
    std::this_thread::sleep_for(1500ms);  // the lead, and the first tones
    const auto signalled = std::chrono::steady_clock::now();
    beacon.Signal(signal_number);
    EXPECT_EQ(beacon.ExitCode(1s), 0) << strsignal(signal_number) << ": " << beacon.Errors();
    std::this_thread::sleep_for(100ms);
    const std::vector<PttChange> changes = sampler.Stop();
    ASSERT_FALSE(changes.back().keyed) << strsignal(signal_number) << ": PTT left keyed";
    EXPECT_LT(changes.back().time - signalled, 1s) << strsignal(signal_number);
    std::ifstream logFile(log);
    std::string line;
    std::getline(logFile, line);  // the header
    std::getline(logFile, line);
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(,\S+Z,\S+Z,stopped,)")))
        << strsignal(signal_number) << ": " << line;
  }
}

// PTT is keyed only to send sound: not for a device that is missing (it is opened before PTT is keyed), nor for a
// text that has nothing that sounds.
TEST_F(BeaconPtt, KeysNothingForNothingToSend) {
  struct Case {
    std::vector<std::string> options;
    std::string says;
  };
  const Case cases[] = {
      {{"--device", "plughw:CARD=gone,DEV=0", "e"}, "gone"},
      {{"--device", "default", ""}, "Nothing to send"},
      {{"--device", "default", "???"}, "Nothing to send"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options{"--count", "1"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ExpectEndedUnkeyed(options, 1, c.says);
  }
}

// A busy input that cannot be opened ends the beacon at start-up with status 2, naming the input, keying nothing:
// a station meant to hear the channel is not keyed deaf.
TEST_F(BeaconPtt, ABusyInputThatCannotBeOpenedEndsItAtStartUp) {
  const std::string pipe = (folder_.Path() / "no-pipe").string();
  struct Case {
    std::vector<std::string> options;
    std::string says;
  };
  const Case cases[] = {
      {{"--dcd-type", "CD", "--dcd-file", "/dev/keyquill-no-such-port"}, "The busy input by CD"},
      {{"--dcd-type", "PIPE", "--dcd-file", pipe}, "The busy input's pipe " + pipe + " does not exist"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options{"--count", "1", "--device", "default", "e"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ExpectEndedUnkeyed(options, 2, c.says);
  }
}

// With rigctld not running, the transmission fails with Hamlib's reason and nothing sounds; the next repeat finds
// rigctld started meanwhile, and is made.
TEST_F(BeaconPtt, AMissingRigctldFailsTheTransmissionUntilItIsStarted) {
  constexpr std::size_t unit_ms = 55;
  const int port = testsupport::FreeLoopbackPort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  const auto recordingStarted = std::chrono::steady_clock::now();
  BeaconProcess beacon(folder_.Path(),
                       Arguments(address, {"--count", "2", "--period", "5s", "--unit", "55", "--device", "default", "e"}));
  ASSERT_TRUE(beacon.WaitForErrorLines(1, kLongEnough)) << beacon.Errors();
  const std::string error = beacon.ErrorLines().front();
  EXPECT_NE(error.find("rigctld at " + address + " could not be reached"), std::string::npos) << error;
  EXPECT_NE(error.find("is rigctld running"), std::string::npos) << error;

  const testsupport::DummyRig rig(folder_.Path(), port);
  testsupport::PttSampler sampler(rig.Address());
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  std::this_thread::sleep_for(100ms);
  const std::vector<PttChange> changes = sampler.Stop();
  EXPECT_EQ(beacon.ErrorLines().size(), 1u) << beacon.Errors();
  EXPECT_EQ(beacon.OutputLines().size(), 1u) << beacon.Output();
  ASSERT_EQ(changes.size(), 3u) << "off, keyed, released";
  const auto transmissions = testsupport::DecodeTransmissions(
      testsupport::FindKeyingRuns(StopWhenCaughtUp(recorder, recordingStarted)), FramesOf(unit_ms), FramesOf(1000));
  ASSERT_EQ(transmissions.size(), 1u) << "nothing sounds without PTT";
  EXPECT_EQ(transmissions[0].text, "E");
}

// The sound device is opened before PTT is keyed: a sound server that hangs there keys nothing, and a stop signal
// still ends the beacon within a second.
TEST_F(BeaconPtt, AStopSignalEndsItWithinASecondWhateverTheSoundServerDoes) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const FrozenSoundServer server(folder_.Path() / ("frozen-" + std::to_string(signal_number)));
    testsupport::PttSampler sampler(rig_);
    BeaconProcess beacon(folder_.Path(), Arguments(rig_, {"--device", "default", "e"}));
    std::this_thread::sleep_for(1500ms);  // stuck in opening the device
    const auto signalled = std::chrono::steady_clock::now();
    beacon.Signal(signal_number);
    EXPECT_EQ(beacon.ExitCode(1s), 0) << strsignal(signal_number) << ": " << beacon.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
    std::this_thread::sleep_for(100ms);
    const std::vector<PttChange> changes = sampler.Stop();
    ASSERT_EQ(changes.size(), 1u) << strsignal(signal_number) << ": keyed for a device that never opened";
  }
}

// A beacon that cannot act at all, killed or crashed, has PTT released by the rig program it started, which
// outlives it to do so.
TEST_F(BeaconPtt, AKilledOrCrashedBeaconHasPttReleasedWithinTwoSeconds) {
  for (const int signal_number : {SIGKILL, SIGSEGV, SIGABRT}) {
    testsupport::PttSampler sampler(rig_);
    BeaconProcess beacon(folder_.Path(), Arguments(rig_, {"--unit", "110", "--device", "default", "0000000000"}));
    ASSERT_TRUE(sampler.WaitFor(true, std::chrono::steady_clock::now() + kLongEnough))
        << strsignal(signal_number) << ": never keyed: " << beacon.Errors();
    std::this_thread::sleep_for(500ms);
    const auto signalled = std::chrono::steady_clock::now();
    beacon.Signal(signal_number);
    EXPECT_EQ(beacon.ExitCode(2s), -signal_number);
    sampler.WaitFor(false, signalled + 3s);
    const std::vector<PttChange> changes = sampler.Stop();
    ASSERT_FALSE(changes.back().keyed) << strsignal(signal_number) << ": left keyed";
    EXPECT_LT(changes.back().time - signalled, 2s) << strsignal(signal_number);
  }
}

// The rig program killed mid-transmission (as an out-of-memory kill would) is replaced at once, by one whose opening
// releases PTT: within 500 ms of the kill, the sound cut off, the transmission reported as failed with the time PTT
// was released, in the log too; a repeating beacon makes its next transmission through the new one.
TEST_F(BeaconPtt, AKilledRigProgramIsReplacedAtOnceAndPttReleased) {
  struct Case {
    std::string what;
    std::vector<std::string> options;
    int exit_code;
    std::size_t made;
  };
  const Case cases[] = {
      {"--count 1", {"--count", "1"}, 1, 0},
      {"repeating", {"--count", "2", "--period", "10s"}, 0, 1},
  };
  for (const Case& c : cases) {
    const std::filesystem::path log = folder_.Path() / (std::to_string(c.made) + ".csv");
    std::vector<std::string> options{"--unit", "110", "--device", "default", "--log", log.string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    options.push_back("00");  // 5 s of sound
    testsupport::PttSampler sampler(rig_);
    BeaconProcess beacon(folder_.Path(), Arguments(rig_, options));
    ASSERT_TRUE(sampler.WaitFor(true, std::chrono::steady_clock::now() + kLongEnough))
        << c.what << ": never keyed: " << beacon.Errors();
    std::this_thread::sleep_for(1s);
    const std::vector<pid_t> rigPrograms = testsupport::ChildrenRunning(beacon.Id(), "keyquill-rig");
    ASSERT_EQ(rigPrograms.size(), 1u) << c.what;
    const auto killed = std::chrono::steady_clock::now();
    kill(rigPrograms.front(), SIGKILL);
    const std::optional<PttChange> released = sampler.WaitFor(false, killed + 2s);
    ASSERT_TRUE(released) << c.what << ": left keyed";
    EXPECT_LT(released->time - killed, 500ms) << c.what;

    EXPECT_EQ(beacon.ExitCode(kLongEnough), c.exit_code) << c.what << ": " << beacon.Errors();
    std::this_thread::sleep_for(100ms);
    const std::vector<PttChange> changes = sampler.Stop();
    EXPECT_EQ(changes.size(), 3 + 2 * c.made) << c.what << ": off, keyed, released, and so for each made after";
    EXPECT_EQ(beacon.OutputLines().size(), c.made) << beacon.Output();
    const std::vector<std::string> errors = beacon.ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << beacon.Errors();
    EXPECT_TRUE(std::regex_search(errors.front(), std::regex("The rig program ended while PTT was keyed; the one "
                                                            "started in its place released PTT at \\d{4}-")))
        << errors.front();
    std::ifstream logFile(log);
    std::string line;
    std::getline(logFile, line);  // the header
    std::getline(logFile, line);
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(,\S+Z,\d{4}-\S+Z,failed,The rig program ended)"))) << line;
  }
}

// At a period shorter than a transmission and its preparation (a lead of 1.5 s and the sound path's start, the
// sound, the tail), every second boundary is used, and each one passed over is named with the reason.
TEST_F(BeaconPtt, APeriodTooShortForTheTransmissionNamesEachBoundaryPassedOver) {
  BeaconProcess beacon(folder_.Path(), Arguments(rig_, {"--ptt-lead", "1500", "--period", "2s", "--count", "3",
                                                        "--device", "default", "e"}));
  ASSERT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
  const std::vector<std::string> sent = beacon.OutputLines();
  ASSERT_EQ(sent.size(), 3u) << beacon.Output();
  const std::regex planned(R"(planned \S+ (\d\d):(\d\d):(\d\d)\.)");
  std::vector<int> seconds;
  for (const std::string& line : sent) {
    std::smatch time;
    ASSERT_TRUE(std::regex_search(line, time, planned)) << line;
    seconds.push_back(std::stoi(time[1]) * 3600 + std::stoi(time[2]) * 60 + std::stoi(time[3]));
  }
  const std::vector<std::string> errors = beacon.ErrorLines();
  ASSERT_EQ(errors.size(), 2u) << beacon.Errors();
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(seconds[i + 1] - seconds[i], 4) << beacon.Output();
    char between[16];
    const int boundary = seconds[i] + 2;
    std::snprintf(between, sizeof between, "%02d:%02d:%02d", boundary / 3600 % 24, boundary / 60 % 60, boundary % 60);
    EXPECT_TRUE(std::regex_match(errors[i], std::regex("keyquill-beacon: warning: e takes [0-9.]+s with its tail and "
                                                       "[0-9.]+s to prepare, longer than the period 2s at " +
                                                       std::string(between) + " UTC: not sent then")))
        << errors[i];
  }
}

// One program at a time keys a rig: a second beacon on it is refused, and never keys it meanwhile.
TEST_F(BeaconPtt, ASecondBeaconOnTheSameRigIsRefused) {
  testsupport::PttSampler sampler(rig_);
  BeaconProcess first(folder_.Path(), Arguments(rig_, {"--unit", "110", "--device", "default", "0000000000"}));
  ASSERT_TRUE(sampler.WaitFor(true, std::chrono::steady_clock::now() + kLongEnough))
      << "never keyed: " << first.Errors();
  const testsupport::TemporaryFolder secondFolder;
  BeaconProcess second(secondFolder.Path(), Arguments(rig_, {"--device", "default", "e"}));
  EXPECT_EQ(second.ExitCode(kLongEnough), 1);
  ASSERT_EQ(second.ErrorLines().size(), 1u) << second.Errors();
  EXPECT_NE(second.ErrorLines().front().find(rig_ + " is keyed by another Keyquill program"), std::string::npos)
      << second.Errors();
  EXPECT_EQ(sampler.Changes().size(), 2u) << "off, then keyed by the first alone";
  first.Signal(SIGTERM);
  EXPECT_EQ(first.ExitCode(1s), 0);
}

// A rig server that stops answering mid-transmission holds the rig program, never the beacon: a stop signal ends it
// within a second, and PTT is released once the rig answers again.
TEST_F(BeaconPtt, AFrozenRigServerNeverHoldsUpAStop) {
  const testsupport::DummyRig rig(folder_.Path());
  testsupport::PttSampler sampler(rig.Address());
  BeaconProcess beacon(folder_.Path(), Arguments(rig.Address(), {"--unit", "110", "--device", "default", "0000000000"}));
  ASSERT_TRUE(sampler.WaitFor(true, std::chrono::steady_clock::now() + kLongEnough))
      << "never keyed: " << beacon.Errors();
  rig.Freeze();
  std::this_thread::sleep_for(300ms);
  const auto signalled = std::chrono::steady_clock::now();
  beacon.Signal(SIGTERM);
  EXPECT_EQ(beacon.ExitCode(2s), 0) << beacon.Errors();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1200ms);
  rig.Thaw();
  sampler.WaitFor(false, std::chrono::steady_clock::now() + 5s);
  EXPECT_FALSE(sampler.Stop().back().keyed) << "left keyed once the rig answered again";
}

// A sound server that hangs in the middle of a sound does not keep PTT keyed: a time-out that does not depend on the
// playback releases it no later than the lead, the sound, the tail and two seconds after it was keyed, and the
// transmission is reported as failed.
TEST_F(BeaconPtt, ASoundServerThatHangsMidSoundDoesNotKeepPttKeyed) {
  constexpr auto lead = 300ms, tail = 200ms;
  constexpr auto sound = 5400ms;  // "tt" at 110 ms a unit: 3 + 7 + 7 + ... units, within a few hundred ms
  testsupport::PttSampler sampler(rig_);
  BeaconProcess beacon(folder_.Path(),
                       Arguments(rig_, {"--count", "1", "--unit", "110", "--device", "default", "tttttt"}));
  ASSERT_TRUE(sampler.WaitFor(true, std::chrono::steady_clock::now() + kLongEnough))
      << "never keyed: " << beacon.Errors();
  const auto keyed = sampler.Changes().back().time;
  std::optional<int> exit;
  {
    std::this_thread::sleep_for(1s);
    const testsupport::FrozenTestServer frozen;
    exit = beacon.ExitCode(lead + sound + tail + 4s);
  }
  EXPECT_EQ(exit, 1) << beacon.Errors();
  const std::vector<PttChange> changes = sampler.Stop();
  ASSERT_FALSE(changes.back().keyed) << "left keyed";
  EXPECT_LT(changes.back().time - keyed, lead + sound + tail + 2s);
  ASSERT_EQ(beacon.ErrorLines().size(), 1u) << beacon.Errors();
  EXPECT_NE(beacon.ErrorLines().front().find("Sound server not answering"), std::string::npos) << beacon.Errors();
}

// Under an address-space limit too small for one of its threads or for the sound server's client library, the beacon
// says in one line that there was not enough memory, and for what, exits with status 1 and keys nothing: it neither
// aborts nor blames the sound server, whose library fails in words of its own. Each thread's first allocation may
// reserve a malloc arena of 64 MB of address space, or fall back to the main arena when that does not fit, so that
// where a limit ends the beacon would change with the threads' timing: the beacon runs with one arena, and each
// limit stops it at one of the stages, no earlier than a smaller limit did, the least before its first thread and
// the largest only as it plays.
TEST_F(BeaconPtt, NotEnoughMemoryIsSaidInOneLineWithNothingKeyed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
  const std::vector<std::string> stages = {"to start the thread that takes the stop signals",
                                           "to start the transmitter's thread", "to start the sound's thread",
                                           "to play the sound"};
  std::size_t reached = 0;
  for (const int limit_mb : {16, 24, 32, 64, 96}) {
    testsupport::PttSampler sampler(rig_);
    std::vector<std::string> command{"MALLOC_ARENA_MAX=1", "prlimit", "--as=" + std::to_string(limit_mb << 20),
                                     KEYQUILL_BEACON};
    for (const std::string& argument : Arguments(rig_, {"--count", "1", "--device", "default", "e"}))
      command.push_back(argument);
    BeaconProcess beacon(folder_.Path(), command, "env");
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 1) << limit_mb << " MB: " << beacon.Errors();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sampler.Stop().size(), 1u) << limit_mb << " MB: keyed";
    const std::vector<std::string> errors = beacon.ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << limit_mb << " MB: " << beacon.Errors();
    const std::string said = "keyquill-beacon: Not enough memory ";
    ASSERT_TRUE(errors.front().starts_with(said)) << errors.front();
    const std::string what = errors.front().substr(said.size());
    const auto stage = std::find_if(stages.begin() + static_cast<std::ptrdiff_t>(reached), stages.end(),
                                    [&](const std::string& s) { return what.starts_with(s); });
    ASSERT_NE(stage, stages.end()) << limit_mb << " MB, not a stage after the last limit's: " << errors.front();
    reached = static_cast<std::size_t>(stage - stages.begin());
    if (limit_mb == 16) {
      EXPECT_EQ(reached, 0u) << errors.front();
    }
    if (reached + 1 == stages.size()) {
      EXPECT_TRUE(what.starts_with(*stage + ": " + std::to_string(limit_mb) + " MB of address space allowed"))
          << errors.front();
    }
  }
  EXPECT_EQ(reached + 1, stages.size()) << "96 MB was not enough to reach the sound";
}

// What a service manager runs after the beacon, however it ended: a PTT left keyed is released, with the station's
// settings, from the options or from the --config file the service sends from, and nothing else.
TEST_F(BeaconPtt, ReleasePttReleasesAPttLeftKeyed) {
  const std::filesystem::path config = folder_.Path() / "station.ini";
  std::ofstream(config) << "[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=" << rig_ << "\n";
  for (const auto& arguments : {Arguments(rig_, {"--release-ptt"}),
                                std::vector<std::string>{"--release-ptt", "--config", config.string()}}) {
    testsupport::RigPttProbe probe(rig_);
    // rigctld may still be answering the rig program before, which is ending.
    bool keyed = probe.Set(true);
    for (int tries = 0; !keyed && tries < 20; ++tries) {
      std::this_thread::sleep_for(100ms);
      keyed = probe.Set(true);
    }
    ASSERT_TRUE(keyed) << "rigctld did not take PTT on";
    BeaconProcess beacon(folder_.Path(), arguments);
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 0) << beacon.Errors();
    EXPECT_EQ(probe.Keyed(), false) << testing::PrintToString(arguments);
    EXPECT_EQ(beacon.Output(), "");
  }
}

// The UTC time that a report's groups 1 to 6 give: year, month, day, hour, minute, second.
std::chrono::system_clock::time_point UtcOf(const std::smatch& planned) {
  std::tm utc{};
  utc.tm_year = std::stoi(planned[1]) - 1900;
  utc.tm_mon = std::stoi(planned[2]) - 1;
  utc.tm_mday = std::stoi(planned[3]);
  utc.tm_hour = std::stoi(planned[4]);
  utc.tm_min = std::stoi(planned[5]);
  utc.tm_sec = std::stoi(planned[6]);
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

// On the clock, in real time, at an offset into the period: every transmission's first tone leaves the sound server
// on a boundary, start to start the period within 20 ms as the recording measures it and within 20 ms of the boundary
// as the beacon measures it, with PTT keyed the lead before it within 30 ms. The lead is measured on the system clock,
// from the boundary and the beacon's measure of its first tone to PTT as the rig is read: a recording's frames reach
// its reader late, later through PipeWire than through PulseAudio, and would measure the recorder.
TEST_F(BeaconPtt, OnTheClockTheFirstTonesFallOnTheBoundariesWithPttKeyedTheLeadBefore) {
  constexpr std::size_t unit_ms = 55, period_ms = 10000, lead_ms = 300;
  constexpr std::size_t count = 3;
  testsupport::SinkRecorder recorder(folder_.Path() / "sink.raw");
  const auto recordingStarted = std::chrono::steady_clock::now();
  testsupport::PttSampler sampler(rig_);
  BeaconProcess beacon(folder_.Path(), Arguments(rig_, {"--period", "10s", "--offset", "3s", "--count",
                                                        std::to_string(count), "--ptt-lead", "300", "--ptt-tail", "100",
                                                        "--unit", "55", "--device", "default", "k"}));
  ASSERT_EQ(beacon.ExitCode(60s), 0) << beacon.Errors();
  std::this_thread::sleep_for(100ms);
  const std::vector<PttChange> changes = sampler.Stop();
  const std::vector<std::int16_t> samples = StopWhenCaughtUp(recorder, recordingStarted);

  const auto transmissions = testsupport::DecodeTransmissions(testsupport::FindKeyingRuns(samples), FramesOf(unit_ms),
                                                              FramesOf(1000));
  ASSERT_EQ(transmissions.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(transmissions[i].text, "K");
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(Ms(transmissions[i].first_frame - transmissions[i - 1].first_frame)), period_ms,
                  20)
          << "transmission " << i;
    }
  }
  // The steady clock's PTT readings on the system clock, which the beacon's report lines use.
  const auto systemNow = std::chrono::system_clock::now();
  const auto steadyNow = std::chrono::steady_clock::now();
  std::vector<std::chrono::system_clock::time_point> keyedAt;
  for (const PttChange& change : changes) {
    if (change.keyed) {
      keyedAt.push_back(systemNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(change.time -
                                                                                                    steadyNow));
    }
  }
  ASSERT_EQ(keyedAt.size(), count);
  // "... planned 2026-12-15 14:30:13.000 UTC, +3 ms": the boundary, 3 s into its period, and the beacon's own
  // measure of its first tone.
  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), count) << beacon.Output();
  const std::regex report(R"(.*  k  .*  planned (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d3)\.000 UTC, ([+-]\d+) ms)");
  for (std::size_t i = 0; i < count; ++i) {
    std::smatch planned;
    ASSERT_TRUE(std::regex_match(lines[i], planned, report)) << lines[i];
    const int late_ms = std::stoi(planned[7]);
    EXPECT_LE(std::abs(late_ms), 20) << lines[i];
    const auto firstTone = UtcOf(planned) + std::chrono::milliseconds(late_ms);
    // PTT is read every 20 ms while it is off.
    EXPECT_NEAR(static_cast<double>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(firstTone - keyedAt[i]).count()),
                lead_ms, 30)
        << lines[i];
  }
}

// The readings of each keying of PTT in turn.
std::vector<std::vector<testsupport::RigReading>> Keyings(const std::vector<testsupport::RigReading>& readings) {
  std::vector<std::vector<testsupport::RigReading>> keyings;
  bool keyed = false;
  for (const testsupport::RigReading& reading : readings) {
    if (reading.keyed && !keyed) keyings.emplace_back();
    if (reading.keyed) keyings.back().push_back(reading);
    keyed = reading.keyed;
  }
  return keyings;
}

// The planned boundary of a report line ("... planned 2026-12-15 14:30:12.000 UTC, +3 ms").
std::optional<std::chrono::system_clock::time_point> PlannedBoundary(const std::string& line) {
  std::smatch planned;
  if (!std::regex_search(line, planned, std::regex(R"(planned (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.000 UTC)")))
    return std::nullopt;
  return UtcOf(planned);
}

// A hop after a message's first tone would change the frequency with PTT keyed: refused before anything is keyed,
// the part named, with status 2.
TEST_F(BeaconPtt, AHopAfterTheFirstToneIsRefusedBeforeAnythingIsKeyed) {
  const std::filesystem::path programme = folder_.Path() / "late-hop.txt";
  std::ofstream(programme) << "hop 14.100 MHz\ntext E\nmessage\ntext E\nhop 7030 kHz\ntext T\n";
  ExpectEndedUnkeyed({"--programme", programme.string(), "--count", "1", "--device", "default"}, 2,
                     "message 2, part 2, \"hop 7030000 Hz\": a hop after the message's first tone would change the "
                     "frequency while PTT is keyed");
}

// Two messages in turn on a period of 4 s, each beginning with a hop to its band: every keying of PTT finds the rig on
// the band of its slot's message from the first reading keyed on, so that the hop was made before PTT went down, and
// the rig holds that band when the slot begins.
TEST_F(BeaconPtt, EachBandHopIsMadeBeforePttGoesDownForItsSlot) {
  constexpr std::int64_t kBands_hz[] = {14'100'000, 18'110'000};
  testsupport::DummyRig rig(folder_.Path());
  const std::filesystem::path programme = folder_.Path() / "hops.txt";
  std::ofstream(programme) << "hop 14.100 MHz\ntext E\nmessage\nhop 18.110 MHz\ntext E\n";
  constexpr std::size_t count = 3;
  testsupport::RigSampler sampler(rig.Address());
  BeaconProcess beacon(folder_.Path(), Arguments(rig.Address(), {"--programme", programme.string(), "--period", "4s",
                                                                 "--count", std::to_string(count), "--ptt-lead", "200",
                                                                 "--device", "default"}));
  ASSERT_EQ(beacon.ExitCode(60s), 0) << beacon.Errors();
  std::this_thread::sleep_for(100ms);
  const std::vector<testsupport::RigReading> readings = sampler.Stop();

  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), count) << beacon.Output();
  const std::vector<std::vector<testsupport::RigReading>> keyings = Keyings(readings);
  ASSERT_EQ(keyings.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::chrono::system_clock::time_point> boundary = PlannedBoundary(lines[i]);
    ASSERT_TRUE(boundary) << lines[i];
    // Slot n of the epoch, at 4 s a slot, sends message n mod 2.
    const auto slot = std::chrono::floor<std::chrono::seconds>(boundary->time_since_epoch()).count() / 4;
    const std::int64_t band_hz = kBands_hz[slot % 2];
    for (const testsupport::RigReading& reading : keyings[i]) ASSERT_EQ(reading.frequency_hz, band_hz) << lines[i];
    const auto atStart =
        std::ranges::find_if(readings, [&](const testsupport::RigReading& reading) {
          return reading.time >= *boundary;
        });
    ASSERT_NE(atStart, readings.end());
    EXPECT_EQ(atStart->frequency_hz, band_hz) << lines[i];
  }
}

// The HF chain with PTT through a rig keyed by CAT: each transmission in the slot of one of its bands, 10 s a band
// from the station's own, each keying of PTT on that band from the first reading keyed on. The chain slot is the one
// starting a few seconds from now. (A band whose slot begins before the transmitter is ready again after the band
// before is passed over, which the schedule says.)
TEST_F(BeaconPtt, TheHfChainSendsEachBandInItsSlotOnItsBand) {
  testsupport::DummyRig rig(folder_.Path());
  const auto now = std::chrono::system_clock::now();
  const auto intoCycle_s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count() % 180;
  const auto chainSlot = (intoCycle_s + 6 + 9) / 10 % 18 + 1;
  constexpr std::size_t count = 2;
  testsupport::RigSampler sampler(rig.Address());
  BeaconProcess beacon(folder_.Path(), Arguments(rig.Address(), {"--preset", "hf-chain", "W6WX", "--slot",
                                                                 std::to_string(chainSlot), "--count",
                                                                 std::to_string(count), "--ptt-lead", "0",
                                                                 "--ptt-tail", "0", "--device", "default"}));
  ASSERT_EQ(beacon.ExitCode(60s), 0) << beacon.Errors();
  std::this_thread::sleep_for(100ms);
  const std::vector<testsupport::RigReading> readings = sampler.Stop();
  const std::vector<std::string> lines = beacon.OutputLines();
  ASSERT_EQ(lines.size(), count) << beacon.Output() << beacon.Errors();
  const std::vector<std::vector<testsupport::RigReading>> keyings = Keyings(readings);
  ASSERT_EQ(keyings.size(), count);
  const std::optional<std::chrono::system_clock::time_point> first = PlannedBoundary(lines[0]);
  ASSERT_TRUE(first) << lines[0];
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(first->time_since_epoch()).count() % 180,
            (chainSlot - 1) * 10)
      << lines[0];
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::chrono::system_clock::time_point> boundary = PlannedBoundary(lines[i]);
    ASSERT_TRUE(boundary) << lines[i];
    const auto band = (*boundary - *first) / 10s;
    ASSERT_GE(band, 0) << lines[i];
    ASSERT_LT(band, 5) << lines[i];
    for (const testsupport::RigReading& reading : keyings[i])
      ASSERT_EQ(reading.frequency_hz, synthesis::kHfChainBands_hz[static_cast<std::size_t>(band)]) << lines[i];
  }
  EXPECT_NE(PlannedBoundary(lines[0]), PlannedBoundary(lines[1]));
}

}  // namespace
}  // namespace beacontest
