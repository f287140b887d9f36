#pragma once

#include <stdexcept>

namespace schedule {

// A rule that cannot be kept, or a text that is not a duration; what() is one line that names the value, for a
// status line or standard error. The caller adds where the value came from when the message does not say it.
class ScheduleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace schedule
