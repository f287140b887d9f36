#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// A logger's end: a UDP socket of its own on a loopback address (127.0.0.1 or ::1) that sends datagrams and reads
// replies.
class UdpClient {
 public:
  explicit UdpClient(const std::string& own = "127.0.0.1");
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  // Whether the socket could be made and bound.
  bool Bound() const { return bound_; }
  // Sends one datagram; false if it was not sent whole.
  bool SendTo(const std::string& address, std::uint16_t port, std::string_view bytes) const;
  // The next reply, or none within `wait`.
  std::optional<std::string> Receive(std::chrono::milliseconds wait = std::chrono::seconds(5)) const;

 private:
  sockaddr_storage Address(const std::string& address, std::uint16_t port) const;

  int family_;
  int fd_;
  bool bound_ = false;
};

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
std::uint16_t FreeUdpPort();

}  // namespace testsupport
