#include "tests/support/FakeRigctld.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "tests/support/DummyRig.h"

namespace testsupport {
namespace {

// How often the threads look at their stop.
constexpr int kPollInterval_ms = 20;

int Connect(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Loopback(PortOf(address));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string_view AnswerText(FakeRigctld::Answer answer) {
  switch (answer) {
    case FakeRigctld::Answer::Off: return "0\n";
    case FakeRigctld::Answer::On: return "1\n";
    case FakeRigctld::Answer::Fail: break;
  }
  return "RPRT -5\n";
}

}  // namespace

FakeRigctld::FakeRigctld(std::string real_address) : realAddress_(std::move(real_address)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the fake rigctld cannot listen on the loopback interface");
  address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  accepting_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
}

FakeRigctld::~FakeRigctld() {
  accepting_ = std::jthread();
  connections_.clear();
  close(listener_);
}

void FakeRigctld::SetMorse(Morse morse, int count) {
  const std::lock_guard lock(mutex_);
  morse_ = morse;
  morseCount_ = count;
}

std::vector<FakeRigctld::Request> FakeRigctld::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<std::string_view> FakeRigctld::MorseAnswer() {
  const std::lock_guard lock(mutex_);
  switch (morse_) {
    case Morse::PassOn: return std::nullopt;
    case Morse::Busy:
      if (morseCount_ == 0) return std::nullopt;
      --morseCount_;
      return "RPRT -14\n";
    case Morse::Unavailable: return "RPRT -11\n";
    case Morse::Freeze:
      if (morseCount_ > 0) {
        --morseCount_;
        return std::nullopt;
      }
      return "";
  }
  return std::nullopt;
}

void FakeRigctld::Accept(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, kPollInterval_ms) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) connections_.emplace_back([this, client](std::stop_token served) { Serve(served, client); });
  }
}

// One connection: requests line by line from the client, the two readings answered here and the rest passed on;
// the real rigctld's answers passed back as they come (Hamlib asks one thing at a time).
void FakeRigctld::Serve(std::stop_token stop, int client) {
  const int real = Connect(realAddress_);
  std::string request;
  while (real >= 0 && !stop.stop_requested()) {
    pollfd ready[2]{{client, POLLIN, 0}, {real, POLLIN, 0}};
    if (poll(ready, 2, kPollInterval_ms) <= 0) continue;
    char buffer[4096];
    if (ready[1].revents != 0) {
      const ssize_t count = recv(real, buffer, sizeof buffer, 0);
      if (count <= 0 || !SendAll(client, std::string_view(buffer, static_cast<std::size_t>(count)))) break;
    }
    if (ready[0].revents == 0) continue;
    const ssize_t count = recv(client, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    request.append(buffer, static_cast<std::size_t>(count));
    bool ok = true;
    for (std::size_t end; ok && (end = request.find('\n')) != std::string::npos; request.erase(0, end + 1)) {
      const std::string_view line(request.data(), end);
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back({std::chrono::steady_clock::now(), std::string(line)});
      }
      const bool sendsMorse = line.starts_with("b ") || line.starts_with("\\send_morse ");
      const std::optional<std::string_view> morse = sendsMorse ? MorseAnswer() : std::nullopt;
      if (morse) ok = SendAll(client, *morse);
      else if (line.starts_with("\\get_dcd")) ok = SendAll(client, AnswerText(dcd_));
      else if (line == "t" || line.starts_with("t ")) ok = SendAll(client, AnswerText(ptt_));
      else if (hideRfPower_ && (line.starts_with("l RFPOWER") || line.starts_with("L RFPOWER")))
        ok = SendAll(client, "RPRT -11\n");  // Hamlib's "feature not available"
      else ok = SendAll(real, request.substr(0, end + 1));
    }
    if (!ok) break;
  }
  if (real >= 0) close(real);
  close(client);
}

}  // namespace testsupport
