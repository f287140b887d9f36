/*
 * Receives UDP datagrams on one bound socket and hands each, with its sender, to a handler on a
 * thread of its own. ParseEndpoint checks what the user wrote, the constructor opens and binds the
 * socket, and Start begins reading. Send answers through the same socket, so a reply comes from
 * the port the logger wrote to. Failures to set up throw ListenError; once running, a failed send
 * returns false and a failed receive is passed over.
 */
#include "remote/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

#include "audio/StopWake.h"
#include "remote/Datagram.h"

namespace remote {
namespace {

// An address and port as the socket calls take them.
struct SocketAddress {
  // Large enough for either family; `length` says how much of it the family in use fills.
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Takes numeric addresses alone: inet_pton looks up no names, so this cannot wait on a name
// server. Nothing is returned for text that is neither IPv4 nor IPv6.
std::optional<SocketAddress> ToSocketAddress(const std::string& address, std::uint16_t port) {
  SocketAddress result;
  auto* four = reinterpret_cast<sockaddr_in*>(&result.storage);
  if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
    return result;
  }
  auto* six = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    result.length = sizeof(sockaddr_in6);
    return result;
  }
  return std::nullopt;
}

// The reverse of ToSocketAddress, so a sender's Peer can be handed to Send as it is. A family
// other than IPv6 is read as IPv4, as the sockets here are of these two alone.
Peer PeerOf(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
    return {text, ntohs(six.sin6_port)};
  }
  const auto& four = reinterpret_cast<const sockaddr_in&>(storage);
  inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
  return {text, ntohs(four.sin_port)};
}

std::string Named(const Endpoint& endpoint) { return PeerName({endpoint.address, endpoint.port}); }

// The largest UDP payload: a datagram read whole, however long, so that its length is known.
constexpr std::size_t kLargestUdpPayload_bytes = 65535;

}  // namespace

Endpoint ParseEndpoint(std::string_view text) {
  const auto wrong = [&](const std::string& why) {
    return ListenError(Quoted(text) + " is not [ADDRESS:]PORT: " + why);
  };
  Endpoint endpoint;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The length is checked before the character after the bracket is read: "[::1]" ends there and
    // is refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw wrong("an IPv6 address in brackets is followed by a colon and the port, as in [::1]:6789");
    // In "[::1]:6789" the bracket closes at 4, so the address is the 3 characters from 1 and the
    // port starts at 6.
    endpoint.address = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // The first colon is not the last, so there are several: "::1:6789" could be an address with a
    // port or an address alone.
    if (text.find(':') != colon) throw wrong("write an IPv6 address in brackets, as in [::1]:6789");
    endpoint.address = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  unsigned number = 0;
  // from_chars stops at the first character that is no digit, hence the check of `end` below:
  // "6789x" would otherwise pass as 6789. It takes no sign or leading space, and a number too
  // large for `unsigned` comes back as an error.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535)
    throw wrong(std::string("the port is a number from 1 to 65535 (loggers use ") +
                std::to_string(protocol::kDefaultPort) + ")");
  endpoint.port = static_cast<std::uint16_t>(number);
  // Tried here so that a name such as "localhost" is reported together with the text it came from,
  // before a socket is opened.
  if (!ToSocketAddress(endpoint.address, endpoint.port))
    throw wrong(Quoted(endpoint.address) + " is not a numeric address; give one such as 127.0.0.1 or [::1]");
  return endpoint;
}

Listener::Listener(const Endpoint& endpoint) : bound_(endpoint) {
  const std::optional<SocketAddress> address = ToSocketAddress(endpoint.address, endpoint.port);
  if (!address) throw ListenError("cannot listen on " + Quoted(endpoint.address) + ": not a numeric address");
  family_ = address->storage.ss_family;
  // Closed on exec, so that a program started from this one does not keep the port in use.
  fd_ = socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ListenError("cannot listen on " + Named(endpoint) + ": " + std::strerror(errno));
  if (family_ == AF_INET6) {
    // [::] means IPv6 alone, as written: not IPv4 too behind the user's back.
    const int only = 1;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  if (bind(fd_, address->get(), address->length) != 0) {
    // Saved at once, as close and the calls after it may change errno.
    const int error = errno;
    // Closed by hand: the destructor does not run for an object whose constructor throws.
    close(fd_);
    const std::string where = Named(endpoint);
    if (error == EADDRINUSE)
      throw ListenError("cannot listen on " + where +
                        ": another program uses the port (a keyer daemon such as cwdaemon?); stop it, or choose "
                        "another port");
    if (error == EADDRNOTAVAIL)
      throw ListenError("cannot listen on " + where + ": " + endpoint.address +
                        " is no address of this machine; give one of its own, or 127.0.0.1");
    if (error == EACCES)
      throw ListenError("cannot listen on " + where + ": ports below 1024 are for the system; choose another port");
    throw ListenError("cannot listen on " + where + ": " + std::strerror(error));
  }
  sockaddr_storage chosen{};
  socklen_t length = sizeof chosen;
  // For port 0 the system picks a free port, and bound_ then holds the real one. Should the call
  // fail, the port stays as given.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&chosen), &length) == 0) bound_.port = PeerOf(chosen).port;
}

Listener::~Listener() {
  // The thread must have ended before the descriptor is closed, or it could read from another file
  // that has been given the same number.
  Stop();
  close(fd_);
}

void Listener::Start(Handler handler) {
  // Ends an earlier thread first, so that two never read the socket at once.
  Stop();
  thread_.emplace([this, handler = std::move(handler)](std::stop_token stop) { Run(stop, handler); });
}

// Asks the thread to stop and waits for it, including a handler still at work. It must therefore
// not be called from the handler, which would wait for itself.
void Listener::Stop() { thread_.reset(); }

bool Listener::Send(const Peer& to, std::string_view bytes) const {
  const std::optional<SocketAddress> address = ToSocketAddress(to.address, to.port);
  // An IPv4 socket cannot send to an IPv6 address, nor this IPv6-only one to IPv4.
  if (!address || address->storage.ss_family != family_) return false;
  // Fails rather than waits when the send buffer is full. True means the system took the whole
  // datagram, not that it arrived.
  const ssize_t sent = sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, address->get(), address->length);
  return sent == static_cast<ssize_t>(bytes.size());
}

void Listener::Run(std::stop_token stop, const Handler& handler) const {
  const audio::StopWake wake(stop);
  std::vector<char> buffer(kLargestUdpPayload_bytes);
  while (!wake.Stopped()) {
    // No time limit: a datagram or a stop request ends the wait, and after a stop the loop's
    // condition ends the thread.
    if (!(wake.WaitFor(fd_, POLLIN, std::chrono::steady_clock::time_point::max()) & POLLIN)) continue;
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    // Does not block, because a datagram poll announced may be discarded before it is read, and a
    // blocked read would not notice a stop.
    const ssize_t received =
        recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0) continue;  // gone meanwhile, or an error a later datagram may not have
    // The view points into the buffer the next datagram overwrites, so the handler must copy what
    // it keeps. An empty datagram arrives as 0 bytes and is handed on too.
    handler(std::string_view(buffer.data(), static_cast<std::size_t>(received)), PeerOf(from));
  }
}

}  // namespace remote
