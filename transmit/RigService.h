#pragma once

// The rig program's side of RigLink (see RigProtocol.h): the one place Hamlib runs. Single-threaded, with
// LC_NUMERIC "C" in force before Hamlib is first called (its rig_open reads freed memory in setlocale otherwise).

#include <filesystem>
#include <iosfwd>

#include "transmit/Station.h"

namespace transmit {

// Locks the settings' ports, opens the rig, releases PTT once and answers requests read from `in`, writing answers
// to `out`, until `in` closes; then releases PTT if it may be keyed, and returns. Returns 0, or 1 when the rig could
// not be opened (the refusal has been written).
int ServeRig(const PttSettings& ptt, const std::filesystem::path& lock_folder, int in, int out);

// Writes every rig Hamlib knows to `out`, ordered by maker and model, one a line: number, maker, model and
// "network" or "local", separated by tabs. Returns 0.
int ListRigs(std::ostream& out);

}  // namespace transmit
