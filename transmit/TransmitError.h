#pragma once

#include <stdexcept>

namespace transmit {

// A transmission, or a PTT test, that could not be made; what() is one line, for a status line or standard error.
// Playback failures come out as this error too, so that callers catch this one type.
class TransmitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace transmit
