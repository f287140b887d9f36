#include "app/beacon/Loggers.h"

#include <iostream>

#include "app/process/Diagnostics.h"
#include "schedule/DurationText.h"

namespace beacon {

remote::Observers LoggersReport(StatusLine& status) {
  return {
      .said =
          [](const std::string& line) {
            // One write for the line, so that it is not broken up by the schedule's lines from their thread.
            std::cout << (schedule::FormatUtcTimestamp(transmit::SystemClock::now()) + "  logger " + line + "\n")
                      << std::flush;
          },
      .keyed =
          [&status](transmit::SystemClock::time_point ended) {
            status.SayLoggers("; a logger keyed last at " + schedule::FormatUtcTime(ended));
          },
      .warned = [](const std::string& line) { process::ReportWarning(kProgram, line); },
      .not_logged = [](const std::string& line) { process::ReportError(kProgram, line); },
  };
}

}  // namespace beacon
