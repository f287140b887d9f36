/*
 * Listens on a Unix stream socket without accepting, so clients can connect but get no reply, and
 * points PULSE_SERVER at it until destruction.
 */
#include "tests/beacon/FrozenSoundServer.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace beacontest {

FrozenSoundServer::FrozenSoundServer(const std::filesystem::path& socket_path) {
  socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 8) != 0)
    throw std::runtime_error("cannot listen on " + socket_path.string());
  const char* previous = std::getenv("PULSE_SERVER");
  // Copied, because the setenv() below may invalidate the pointer getenv() returned.
  if (previous != nullptr) previous_ = previous;
  setenv("PULSE_SERVER", ("unix:" + socket_path.string()).c_str(), 1);
}

FrozenSoundServer::~FrozenSoundServer() {
  close(socket_);
  // An unset variable is unset again rather than left empty, which programs may treat differently.
  if (previous_) setenv("PULSE_SERVER", previous_->c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

}  // namespace beacontest
