#pragma once

// The transmission log: a CSV file with one line per transmission, for the keeper to read what was sent when, written
// by the window and keyquill-beacon alike. It is only ever appended to, by any number of programs at once, and a line
// is in it whole or not at all.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "synthesis/WaveImage.h"
#include "transmit/Transmitter.h"

namespace transmit {

// A line that could not be added to the log; what() names the file and the reason.
class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first line of a log, naming the columns.
inline constexpr std::string_view kLogHeader =
    "time_utc,text,duration_s,ptt_keyed_utc,ptt_released_utc,result,message\n";

// How long an append waits for another program's append to the same log before it fails.
inline constexpr std::chrono::seconds kLogLockWait{3};

// The line for one transmission of `image`, ending in a newline: when its first tone left (for one whose tone never
// left, `now`), `text` as it sounds, the sound's length in seconds for one sent whole, when PTT was keyed and when
// released (empty where it was not), the result (sent, stopped, failed, nothing to send, busy) and the report's
// message. Times are UTC as RFC 3339 writes them, "2026-12-15T14:30:00.012Z"; a field holding a comma, a quote or a
// line break is quoted as RFC 4180 does.
std::string LogLine(const Report& report, std::string_view text, const synthesis::MemoryImage& image,
                    SystemClock::time_point now = SystemClock::now());
// The same for a sound of `frame_count` frames at synthesis::kFramesPerSecond, one made as it plays.
std::string LogLine(const Report& report, std::string_view text, std::int64_t frame_count,
                    SystemClock::time_point now = SystemClock::now());

// Appends `line` to the log at `path`, creating it with kLogHeader first where it is missing or empty. Appends take
// turns with every other program's, each the whole line in one write(2) to the end of the file. A line that does
// not fit (a full disk, the process's file size limit) is cut off again, so that the file holds whole lines only,
// and LogError says why. Only a regular file is a log. The process must ignore SIGXFSZ, which would otherwise end
// it at the size limit instead of failing the write.
void AppendToLog(const std::filesystem::path& path, std::string_view line);

}  // namespace transmit
