/*
 * Starts rigctld on a loopback port and lets the constructor return only once that port accepts a
 * connection, so a test can use Address() at once. Five ports are tried at most, with up to 10
 * seconds of probing each, before it throws.
 */
#include "tests/support/RigctldWithoutPtt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/DummyRig.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Probes with a real connection, closed at once, so the server sees a client come and go.
bool Accepts(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  return connected;
}

}  // namespace

RigctldWithoutPtt::RigctldWithoutPtt(const std::filesystem::path& folder) {
  // A port found free may be taken before rigctld listens on it: then another is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeLoopbackPort();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)},
        folder / "rigctld-without-ptt.out", folder / "rigctld-without-ptt.err");
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (Accepts(port)) {
        address_ = "127.0.0.1:" + std::to_string(port);
        return;
      }
      // The wait also spaces out the probes.
      if (process_->WaitForExit(50ms)) break;  // it ended: the port was taken
    }
  }
  throw std::runtime_error("rigctld could not be started on a free loopback port");
}

// Defined here, where ChildProcess is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
RigctldWithoutPtt::~RigctldWithoutPtt() = default;

}  // namespace testsupport
