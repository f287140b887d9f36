#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transmit/Ptt.h"
#include "transmit/Station.h"

namespace transmit {

// PTT through the rig program (keyquill-rig), a process of its own that opens the rig with Hamlib once, keys and
// releases it when asked, and releases it by itself when this end goes away, however this process ends (a kill or a
// crash included), or when a keying outlives the time it was given. Hamlib never runs in this process: a rig that
// does not answer holds the rig program, never the caller, whose every wait has a deadline and ends on a stop.
class RigLink final : public Ptt {
 public:
  // `program`: the rig program; `lock_folder`: where it keeps the locks that let one program at a time key a port.
  // Only the settings that the PTT type uses (PttInUse) are passed on.
  RigLink(std::filesystem::path program, PttSettings settings, std::filesystem::path lock_folder);
  // Closes the socket: the rig program releases PTT if it may be keyed, and ends.
  ~RigLink() override;

  void Open(Deadline deadline, std::stop_token stop) override;
  void Key(std::chrono::milliseconds hold, Deadline deadline, std::stop_token stop) override;
  void Release(Deadline deadline) override;

  // Whether the rig program released PTT by itself since the last call, a keying having outlived its time.
  bool TakeExpired();

 private:
  // Sends a request and waits for its answer; throws TransmitError for an error answer, a rig program that ended,
  // or no answer by the deadline or before a stop.
  void Ask(std::string_view request, const std::string& doing, Deadline deadline, std::stop_token stop);
  // The next line from the rig program; nothing at the deadline or on a stop.
  std::optional<std::string> ReadLine(Deadline deadline, std::stop_token stop);
  void Close();

  std::filesystem::path program_;
  PttSettings settings_;
  std::filesystem::path lockFolder_;
  int socket_ = -1;
  pid_t pid_ = -1;
  std::string received_;
  unsigned long lastRequest_ = 0;
  bool expired_ = false;
};

// Every rig Hamlib knows, ordered by maker and model, as the rig program lists them. Throws TransmitError.
std::vector<RigModel> ListRigModels(const std::filesystem::path& program);

// The rig program installed beside the running program: in ../libexec/keyquill/ of its folder.
std::filesystem::path InstalledRigProgram();

}  // namespace transmit
