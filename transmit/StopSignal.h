#pragma once

// SIGINT and SIGTERM as a request to stop: a flag that playback and transmission watch, and a wait that wakes
// as soon as the request comes.

#include <atomic>
#include <chrono>

namespace transmit {

// Raised by SIGINT or SIGTERM once CatchStopSignals() has run.
const std::atomic<bool>& StopRequested();

// Installs the handlers; false (with errno set) if they could not be installed.
bool CatchStopSignals();

// Returns true at `deadline`, false as soon as a stop is requested.
bool WaitUnlessStopped(std::chrono::steady_clock::time_point deadline);

}  // namespace transmit
