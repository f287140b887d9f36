#pragma once

// The rig program's side of RigLink (see RigProtocol.h): the one place Hamlib runs. Single-threaded, with
// LC_NUMERIC "C" in force before Hamlib is first called (its rig_open reads freed memory in setlocale otherwise).

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "transmit/BusyInput.h"
#include "transmit/KeyLine.h"
#include "transmit/Station.h"

namespace transmit {

// The key line of a serial port: which line keys, on which port.
struct KeyLineSettings {
  ModemLine line;
  std::string port;
};

// Locks the settings' ports, opens the key line if there is one, the rig and the busy input if there is one (its
// serial port opened once, with the key line's or PTT's where it is the same), releases PTT once and answers requests
// read from `in`, writing answers to `out`, until `in` closes; then puts the key up, releases PTT if it may be
// keyed, and returns. Returns 0, or 1 when the rig, the key line or the busy input could not be opened (the refusal
// has been written). With `rig_keyer`, the rig's own keyer is keyed through CAT (its morse requests): a rig model
// whose backend cannot send Morse is refused.
int ServeRig(const PttSettings& ptt, const std::filesystem::path& lock_folder, int in, int out,
             const std::optional<KeyLineSettings>& key = std::nullopt, const BusyInputSettings& busy = {},
             bool rig_keyer = false);

// Writes every rig Hamlib knows to `out`, ordered by maker and model, one a line: number, maker, model and
// "network" or "local", separated by tabs. Returns 0.
int ListRigs(std::ostream& out);

}  // namespace transmit
