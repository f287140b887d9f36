#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

class ChildProcess;

// rigctld serving Hamlib's dummy rig as it is often started by hand, without -P RIG: it opens, and answers every PTT
// command with an error ("Invalid parameter"). On a free loopback port; stopped when destroyed. Its output goes to
// files in `folder`.
class RigctldWithoutPtt {
 public:
  explicit RigctldWithoutPtt(const std::filesystem::path& folder);
  ~RigctldWithoutPtt();
  RigctldWithoutPtt(const RigctldWithoutPtt&) = delete;
  RigctldWithoutPtt& operator=(const RigctldWithoutPtt&) = delete;

  // "127.0.0.1:PORT", reached as Hamlib model 2, NET rigctl.
  const std::string& Address() const { return address_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string address_;
};

}  // namespace testsupport
