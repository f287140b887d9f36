/*
 * Probes for a usable folder on each call and creates none.
 */
#include "transmit/LockFolder.h"

#include <unistd.h>

#include <cstdlib>

namespace transmit {

std::filesystem::path DefaultLockFolder() {
  constexpr const char* kShared = "/run/keyquill";
  if (::access(kShared, W_OK | X_OK) == 0) return kShared;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is passed over; "/run/user/1000" gives
  // "/run/user/1000/keyquill".
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "keyquill";
  return kShared;
}

}  // namespace transmit
