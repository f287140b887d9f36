#pragma once

#include <sys/types.h>

#include <vector>

namespace testsupport {

// Processes that burn a core each until they are destroyed, or the process that made them ends.
class Burners {
 public:
  explicit Burners(unsigned count);
  ~Burners();
  Burners(const Burners&) = delete;
  Burners& operator=(const Burners&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace testsupport
