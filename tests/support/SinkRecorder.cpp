#include "tests/support/SinkRecorder.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/support/KeyingDecoder.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

std::string Failure(const std::string& what) {
  return "parec " + what + " (is PULSE_SERVER the test server that tests/audio/pulse-server.sh starts?)";
}

}  // namespace

SinkRecorder::SinkRecorder(const std::filesystem::path& raw_file) : raw_file_(raw_file) {
  // A short latency makes the server hand over the recording in small pieces, so its end is not held back.
  parec_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"parec", "--device=" + std::string(kTestSink) + ".monitor", "--raw", "--format=s16le",
                               "--rate=44100", "--channels=2", "--latency-msec=20"},
      raw_file_);
  // The sink plays silence while idle, so the first bytes arrive as soon as the recording stream is up.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(raw_file_) || std::filesystem::file_size(raw_file_) == 0) {
    if (parec_->WaitForExit(0ms)) throw std::runtime_error(Failure("ended before it recorded anything"));
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error(Failure("recorded nothing in 10 s"));
    std::this_thread::sleep_for(10ms);
  }
}

std::size_t SinkRecorder::FramesRecorded() const {
  std::error_code growing;
  const auto bytes = std::filesystem::file_size(raw_file_, growing);
  return growing ? 0 : bytes / (2 * sizeof(std::int16_t));
}

std::vector<std::int16_t> SinkRecorder::Stop() {
  // What the sink has just played reaches the monitor's reader a moment later.
  std::this_thread::sleep_for(300ms);
  parec_->Signal(SIGINT);
  const std::optional<int> status = parec_->WaitForExit(10s);
  if (!status) throw std::runtime_error(Failure("did not stop within 10 s"));
  std::ifstream in(raw_file_, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return SamplesFromBytes(bytes);
}

bool HoldsSound(const std::filesystem::path& raw_file) {
  std::ifstream in(raw_file, std::ios::binary);
  return std::any_of(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                     [](char byte) { return byte != 0; });
}

}  // namespace testsupport

namespace testsupport {
namespace {

// The server's folder, from the socket PULSE_SERVER names ("unix:DIR/native"), and tests/audio/pulse-server.sh run
// on it.
void RunServerScript(const char* action) {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || !std::string_view(server).starts_with("unix:"))
    throw std::runtime_error("PULSE_SERVER does not name the test run's sound server");
  const std::filesystem::path folder = std::filesystem::path(server + 5).parent_path();
  ChildProcess script({"bash", KEYQUILL_PULSE_SERVER_SCRIPT, action, folder.string()}, "/dev/null");
  const std::optional<int> status = script.WaitForExit(std::chrono::seconds(10));
  if (!status || *status != 0) throw std::runtime_error(std::string("pulse-server.sh ") + action + " failed");
}

}  // namespace

FrozenTestServer::FrozenTestServer() { RunServerScript("freeze"); }

FrozenTestServer::~FrozenTestServer() {
  try {
    RunServerScript("thaw");
  } catch (const std::exception&) {
    // Nothing more to do here; the server is stopped at the end of the run, frozen or not.
  }
}

}  // namespace testsupport
