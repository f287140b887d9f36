#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// The address ("127.0.0.1:PORT") of the `dummyrig` fixture's rig (see keyquill_discover_rig_tests), reached as Hamlib
// model 2, NET rigctl.
std::string FixtureRigAddress();

// A port on the loopback interface that nothing listens on, for a rig the test starts later.
int FreeLoopbackPort();

// 127.0.0.1 at `port`; the port of an address "127.0.0.1:PORT".
sockaddr_in Loopback(int port);
int PortOf(const std::string& address);

// A dummy rig of the test's own (tests/support/dummy-rig.sh), on `port` or a free one; stopped when destroyed.
class DummyRig {
 public:
  explicit DummyRig(const std::filesystem::path& folder, std::optional<int> port = std::nullopt);
  ~DummyRig();
  DummyRig(const DummyRig&) = delete;
  DummyRig& operator=(const DummyRig&) = delete;

  const std::string& Address() const { return address_; }
  // Stops rigctld where it stands (SIGSTOP), as a rig server that hangs: it takes connections and answers nothing;
  // Thaw lets it go on.
  void Freeze() const;
  void Thaw() const;

 private:
  std::filesystem::path folder_;
  std::string address_;
};

// The PTT of a rig that rigctld serves, and its frequency and RF power, read over rigctld's own protocol ("t", "f",
// "l RFPOWER"), as often as asked.
class RigPttProbe {
 public:
  explicit RigPttProbe(std::string address);
  ~RigPttProbe();
  RigPttProbe(const RigPttProbe&) = delete;
  RigPttProbe& operator=(const RigPttProbe&) = delete;

  // Nothing while rigctld does not answer; the connection is made again at the next call.
  std::optional<bool> Keyed();
  std::optional<std::int64_t> Frequency_hz();
  std::optional<double> Power();
  // Sets the RF power, as the operator would; false if rigctld did not take it.
  bool SetPower(double power);
  // Keys or releases the rig, as another program would; false if rigctld did not take it.
  bool Set(bool keyed);
  // Reads the PTT every 10 ms until it is `keyed`; false if it is not by `deadline`.
  bool WaitFor(bool keyed, std::chrono::steady_clock::time_point deadline);

 private:
  // Sends a command and reads rigctld's one-line answer; nothing when it does not answer.
  std::optional<std::string> Ask(std::string_view command);

  std::string address_;
  int socket_ = -1;
};

// A change of PTT seen by PttSampler: when, and how many frames a recording then held.
struct PttChange {
  bool keyed = false;
  std::chrono::steady_clock::time_point time;
  std::size_t frame = 0;
};

// Reads a rig's PTT every few milliseconds on a thread of its own, from construction until Stop(). Each reading is
// tied to `frame_clock` (the frames a SinkRecorder holds), so that PTT and sound can be set side by side.
class PttSampler {
 public:
  explicit PttSampler(const std::string& address, std::function<std::size_t()> frame_clock = {});
  ~PttSampler();
  PttSampler(const PttSampler&) = delete;
  PttSampler& operator=(const PttSampler&) = delete;

  // The changes seen, the first being the state at the first answer.
  std::vector<PttChange> Changes() const;
  // Looks at the changes every 10 ms until the last one is `keyed`, and returns it; nothing if it is not by
  // `deadline`.
  std::optional<PttChange> WaitFor(bool keyed, std::chrono::steady_clock::time_point deadline) const;
  std::vector<PttChange> Stop();

 private:
  void Run(std::stop_token stop, std::string address);

  std::function<std::size_t()> frame_clock_;
  mutable std::mutex mutex_;
  std::vector<PttChange> changes_;
  std::jthread thread_;
};

// One reading of RigSampler: the rig's PTT, and then its frequency and RF power.
struct RigReading {
  std::chrono::steady_clock::time_point at;
  std::chrono::system_clock::time_point time;  // the same instant on the system clock
  bool keyed = false;
  std::int64_t frequency_hz = 0;
  double power = 0;
};

// Reads a rig's PTT, frequency and RF power every few milliseconds on a thread of its own, from construction until
// Stop(): PTT first, so that a reading keyed shows what the rig held once PTT was down.
class RigSampler {
 public:
  explicit RigSampler(const std::string& address);
  ~RigSampler();
  RigSampler(const RigSampler&) = delete;
  RigSampler& operator=(const RigSampler&) = delete;

  std::vector<RigReading> Stop();

 private:
  void Run(std::stop_token stop, std::string address);

  std::mutex mutex_;
  std::vector<RigReading> readings_;
  std::jthread thread_;
};

}  // namespace testsupport
