/*
 * Receives service notifications on a Unix datagram socket and keeps them for a test to query. The
 * constructor binds the socket, sets the environment, then starts a thread that appends to the
 * shared message list. A mutex guards that list, and the query methods work on the copy Messages()
 * takes under it. Children must be started after construction to inherit the variables.
 */
#include "tests/beacon/FakeServiceManager.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace beacontest {

FakeServiceManager::FakeServiceManager(const std::filesystem::path& folder,
                                       std::optional<std::chrono::microseconds> watchdog) {
  const std::filesystem::path path = folder / "notify";
  socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() adds no terminator; the zeroed address and the byte held back provide it.
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path.string());
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  if (watchdog) setenv("WATCHDOG_USEC", std::to_string(watchdog->count()).c_str(), 1);
  reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
}

FakeServiceManager::~FakeServiceManager() {
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  reader_.request_stop();
  // The thread must have ended before the socket closes, or it could poll a descriptor number
  // already reused.
  reader_.join();
  close(socket_);
}

void FakeServiceManager::Read(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd ready{.fd = socket_, .events = POLLIN, .revents = 0};
    // The 20 ms timeout bounds how long a stop request goes unnoticed, and so how long the
    // destructor waits.
    if (poll(&ready, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t size = recv(socket_, buffer, sizeof buffer, 0);
    if (size <= 0) continue;
    Message message{.time = std::chrono::system_clock::now(), .assignments = {}};
    std::istringstream lines(std::string(buffer, static_cast<std::size_t>(size)));
    // One datagram may carry several assignments: "READY=1\nSTATUS=idle" becomes two entries
    // sharing one time.
    for (std::string line; std::getline(lines, line);) message.assignments.push_back(line);
    const std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
}

std::vector<FakeServiceManager::Message> FakeServiceManager::Messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<FakeServiceManager::TimePoint> FakeServiceManager::Times(std::string_view assignment) const {
  std::vector<TimePoint> times;
  for (const Message& message : Messages()) {
    for (const std::string& held : message.assignments) {
      if (held == assignment) times.push_back(message.time);
    }
  }
  return times;
}

std::vector<std::string> FakeServiceManager::Statuses() const {
  std::vector<std::string> statuses;
  for (const Message& message : Messages()) {
    for (const std::string& held : message.assignments) {
      // "STATUS=" is seven characters long, so "STATUS=idle" yields "idle".
      if (held.starts_with("STATUS=")) statuses.push_back(held.substr(7));
    }
  }
  return statuses;
}

}  // namespace beacontest
