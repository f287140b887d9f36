#pragma once

// The UDP socket loggers send their datagrams to: bound to 127.0.0.1 unless told another address, read on a thread
// of its own, each datagram handed on with its sender's address, and replies sent back to an address given.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "remote/Keyer.h"
#include "remote/Protocol.h"

namespace remote {

// A listener that cannot be had; what() is one line naming the address and what to do.
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where to listen: a numeric IPv4 or IPv6 address, and a port (0: one the system chooses).
struct Endpoint {
  std::string address = "127.0.0.1";
  std::uint16_t port = protocol::kDefaultPort;

  bool operator==(const Endpoint&) const = default;
};

// "[ADDRESS:]PORT": "6789" is 127.0.0.1:6789, "0.0.0.0:6789" every IPv4 address, "[::1]:6789" IPv6. Only numbers:
// a name would be looked up where no one sees it. Throws ListenError naming the text.
Endpoint ParseEndpoint(std::string_view text);

class Listener {
 public:
  using Handler = std::function<void(std::string_view datagram, const Peer& from)>;

  // Binds at once, so that a port in use is told before anything else starts. Throws ListenError.
  explicit Listener(const Endpoint& endpoint);
  ~Listener();  // Stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Where it listens, the port the system chose included: "127.0.0.1:6789".
  const Endpoint& Bound() const { return bound_; }

  // Reads datagrams on a thread of its own until Stop, handing each to `handler` there, whole (a datagram longer
  // than the protocol's longest included, so that it is refused whole).
  void Start(Handler handler);
  // Ends the thread; `handler` is not called again once it returns. Not from `handler`: it waits for the thread.
  void Stop();

  // Sends `bytes` in one datagram to `to`, from any thread. A reply that cannot go is not worth more than a line
  // from the caller: false.
  bool Send(const Peer& to, std::string_view bytes) const;

 private:
  void Run(std::stop_token stop, const Handler& handler) const;

  Endpoint bound_;
  int family_;
  int fd_;
  std::optional<std::jthread> thread_;
};

}  // namespace remote
