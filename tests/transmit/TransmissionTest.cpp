// One transmission with a PTT of the test's own, which logs each step and fails when told to, playing into ALSA
// devices that capture to files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/AlsaTestConfig.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestImages.h"
#include "transmit/Transmission.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Logs "key", "release" and their failures ("key failed"...), failing the first `*_failures` calls of each; raises
// `stop_on_key`, if given, as PTT is keyed.
class LoggingPtt final : public transmit::Ptt {
 public:
  // The two counts are copied, so each PTT starts with fresh ones. The flag is only pointed to and
  // has to outlive this object.
  LoggingPtt(int key_failures, int release_failures, std::atomic<bool>* stop_on_key = nullptr)
      : key_failures_(key_failures), release_failures_(release_failures), stop_on_key_(stop_on_key) {}

  // A failing Step throws before the flag is raised, so `stop_on_key` marks only a keying that
  // succeeded.
  void Key() override {
    Step("key", key_failures_);
    if (stop_on_key_ != nullptr) *stop_on_key_ = true;
  }
  void Release() override { Step("release", release_failures_); }

  // Step adds one entry to each vector per call, failed or not, so `times[i]` is when the step in
  // `log[i]` began.
  std::vector<std::string> log;
  std::vector<Clock::time_point> times;

 private:
  // Takes the count by reference and uses it up: with `release_failures` at 1, the first Release
  // logs "release failed" and throws, and the second logs "release".
  void Step(const std::string& what, int& failures) {
    times.push_back(Clock::now());
    if (failures > 0) {
      --failures;
      log.push_back(what + " failed");
      // "release" only needs a "d", but "key" needs its own form; the cases below search the error
      // for "keyed" and "released".
      throw transmit::TransmitError("PTT could not be " + (what == "key" ? "keyed" : what + "d") + ": the rig said no");
    }
    log.push_back(what);
  }

  int key_failures_;
  int release_failures_;
  std::atomic<bool>* stop_on_key_;
};

class Transmission : public testing::Test {
 protected:
  Transmission()
      : alsa_(folder_.Path() / "asound.conf", testsupport::FileCapturePcm("radio", Capture(), "USB radio interface")) {}

  fs::path Capture() const { return folder_.Path() / "radio.raw"; }

  // Members are built in this order, and `alsa_` takes its paths from `folder_`, so the folder has
  // to stay first. It is also removed last, after the ALSA configuration is gone.
  testsupport::TemporaryFolder folder_;
  testsupport::ScopedAlsaConfig alsa_;
  const std::vector<std::uint8_t> image_ = testsupport::BuildWaveImage("e", {.unit_ms = 55});
};

TEST_F(Transmission, ReleasesPttOnEveryWayOutAndPlaysOnlyWhileKeyed) {
  struct Case {
    std::string what;
    int key_failures = 0;
    int release_failures = 0;
    std::string device = "radio";
    enum { Never, BeforeKeying, WhileKeying } stop = Never;
    std::vector<std::string> log;
    bool played = false;
    // Each entry has to occur in the one message thrown, so the case where playback and release
    // both fail proves that neither error hides the other.
    std::vector<std::string> error_says = {};  // no error when empty
  };
  const Case cases[] = {
      {"made", 0, 0, "radio", Case::Never, {"key", "release"}, true},
      {"PTT not keyed", 1, 0, "radio", Case::Never, {"key failed"}, false, {"could not be keyed"}},
      {"playback failed", 0, 0, "plughw:CARD=gone,DEV=0", Case::Never, {"key", "release"}, false, {"gone"}},
      {"release failed once", 0, 1, "radio", Case::Never, {"key", "release failed", "release"}, true},
      {"release failed twice", 0, 2, "radio", Case::Never, {"key", "release failed", "release failed"}, true,
       {"could not be released"}},
      {"playback and release failed", 0, 2, "plughw:CARD=gone,DEV=0", Case::Never,
       {"key", "release failed", "release failed"}, false, {"gone", "could not be released"}},
      {"stopped before", 0, 0, "radio", Case::BeforeKeying, {}, false},
      {"stopped while keying", 0, 0, "radio", Case::WhileKeying, {"key", "release"}, false},
  };
  for (const Case& c : cases) {
    // All cases capture to the same file, so a leftover from the case before would pass for sound
    // played in this one. Removing a file that is not there is no error.
    fs::remove(Capture());
    std::atomic<bool> stop{c.stop == Case::BeforeKeying};
    LoggingPtt ptt(c.key_failures, c.release_failures, c.stop == Case::WhileKeying ? &stop : nullptr);
    std::optional<std::string> error;
    try {
      transmit::Transmit(image_, c.device, ptt, 100ms, 100ms, &stop);
    } catch (const transmit::TransmitError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(ptt.log, c.log) << c.what;
    // Existence is tested first because `file_size` throws for a missing file. A file that was
    // created but got no samples counts as not played.
    EXPECT_EQ(fs::exists(Capture()) && fs::file_size(Capture()) > 0, c.played) << c.what;
    EXPECT_EQ(error.has_value(), !c.error_says.empty()) << c.what << ": " << error.value_or("no error");
    for (const std::string& words : c.error_says)
      EXPECT_NE(error.value_or("").find(words), std::string::npos) << c.what << ": " << error.value_or("no error");
  }
}

// The lead and the tail are waited with PTT keyed (the file device plays at computer speed, so they are the whole
// time); a stop cuts both short.
TEST_F(Transmission, HoldsPttForTheLeadAndTheTailUnlessStopped) {
  for (const bool stopped : {false, true}) {
    std::atomic<bool> stop{false};
    // The stop is raised inside Key, thus before either wait begins.
    LoggingPtt ptt(0, 0, stopped ? &stop : nullptr);
    transmit::Transmit(image_, "radio", ptt, 400ms, 300ms, &stop);
    // An ASSERT, since the next line reads both entries: keying at 0, release at 1.
    ASSERT_EQ(ptt.times.size(), 2u);
    const auto held = ptt.times[1] - ptt.times[0];
    if (stopped) {
      // 100 ms is less than either the lead of 400 ms or the tail of 300 ms, so waiting out just
      // one of them fails the test.
      EXPECT_LT(held, 100ms);
    } else {
      EXPECT_GE(held, 700ms);
    }
  }
}

// The image has only the four letters that begin a RIFF header. This PTT has no failures to give,
// so the error can only come from Transmit, and the empty log shows that neither Key nor Release
// was called.
TEST_F(Transmission, AMalformedImageIsRefusedBeforePttIsKeyed) {
  LoggingPtt ptt(0, 0);
  const std::vector<std::uint8_t> notAnImage{'R', 'I', 'F', 'F'};
  EXPECT_THROW(transmit::Transmit(notAnImage, "radio", ptt, 0ms, 0ms), transmit::TransmitError);
  EXPECT_EQ(ptt.log, std::vector<std::string>{});
}

}  // namespace
