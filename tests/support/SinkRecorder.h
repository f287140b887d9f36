#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testsupport {

// The null sink of the test run's PulseAudio server (see tests/audio/pulse-server.sh).
inline constexpr const char* kTestSink = "keyquill_test";

// Records everything the test sink plays, through its monitor with parec, from construction until Stop(), as
// 16-bit stereo at 44100 frames per second. The server is the one PULSE_SERVER names.
class SinkRecorder {
 public:
  // Returns once the recording runs, so that nothing played afterwards is missed.
  explicit SinkRecorder(const std::filesystem::path& raw_file);

  // The frames recorded so far, the recording's clock.
  std::size_t FramesRecorded() const;

  // Stops parec and returns the interleaved samples recorded.
  std::vector<std::int16_t> Stop();

 private:
  std::filesystem::path raw_file_;
  std::unique_ptr<ChildProcess> parec_;
};

// Whether a raw recording (the sink's, or an ALSA device's that captures to a file) holds anything but silence:
// a byte other than zero.
bool HoldsSound(const std::filesystem::path& raw_file);

// The test run's sound server stopped where it stands (SIGSTOP) for as long as this object lives: a server that
// hangs in the middle of a sound, taking connections and answering nothing.
class FrozenTestServer {
 public:
  FrozenTestServer();
  ~FrozenTestServer();
  FrozenTestServer(const FrozenTestServer&) = delete;
  FrozenTestServer& operator=(const FrozenTestServer&) = delete;
};

}  // namespace testsupport
