#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace beacontest {

// A sound server that takes connections but never answers, as one stopped with SIGSTOP does: ALSA blocks in opening
// the device for most of a minute. PULSE_SERVER leads this process's children to it while the object lives.
class FrozenSoundServer {
 public:
  explicit FrozenSoundServer(const std::filesystem::path& socket_path);
  ~FrozenSoundServer();
  FrozenSoundServer(const FrozenSoundServer&) = delete;
  FrozenSoundServer& operator=(const FrozenSoundServer&) = delete;

 private:
  int socket_ = -1;
  std::optional<std::string> previous_;
};

}  // namespace beacontest
