/*
 * Exchanges single datagrams for tests over one bound socket, IPv4 or IPv6 as the client's own
 * address decides. The constructor fixes the family first and each later address is built for it,
 * so a destination must be of the same family. Failures show in the return values; nothing here
 * throws by itself.
 */
#include "tests/support/UdpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

UdpClient::UdpClient(const std::string& own) : family_(own.find(':') == std::string::npos ? AF_INET : AF_INET6) {
  fd_ = socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage address = Address(own, 0);
  // Port 0 lets the system pick a free port; if socket() failed, bind is skipped and Bound() stays
  // false.
  bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

UdpClient::~UdpClient() {
  if (fd_ >= 0) close(fd_);
}

bool UdpClient::SendTo(const std::string& address, std::uint16_t port, std::string_view bytes) const {
  const sockaddr_storage to = Address(address, port);
  return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> UdpClient::Receive(std::chrono::milliseconds wait) const {
  pollfd ready{fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
  char buffer[1024];
  const ssize_t received = recv(fd_, buffer, sizeof buffer, 0);
  if (received < 0) return std::nullopt;
  // An empty datagram gives an empty string, distinct from no reply; what exceeds 1024 bytes is
  // cut off.
  return std::string(buffer, static_cast<std::size_t>(received));
}

sockaddr_storage UdpClient::Address(const std::string& address, std::uint16_t port) const {
  sockaddr_storage result{};
  if (family_ == AF_INET) {
    auto& four = reinterpret_cast<sockaddr_in&>(result);
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &four.sin_addr);
  } else {
    auto& six = reinterpret_cast<sockaddr_in6&>(result);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &six.sin6_addr);
  }
  return result;
}

// Binds to port 0, reads back the system's choice and releases it, so another process may take it
// before the caller does. Returns 0 on failure.
std::uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace testsupport
