#include "transmit/TransmissionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "audio/WaveFormat.h"
#include "schedule/DurationText.h"
#include "settings/FileAccess.h"
#include "synthesis/ToneSynthesizer.h"

namespace transmit {
namespace {

using std::chrono::milliseconds;

std::string_view ResultName(Report::Ending ending) {
  switch (ending) {
    case Report::Ending::Sent: return "sent";
    case Report::Ending::Stopped: return "stopped";
    case Report::Ending::Failed: return "failed";
    case Report::Ending::NothingToSend: return "nothing to send";
    case Report::Ending::Busy: return "busy";
    case Report::Ending::ChannelBusy: return "channel busy";
  }
  return "failed";
}

std::string TimeField(const std::optional<SystemClock::time_point>& time) {
  return time ? schedule::FormatRfc3339(*time) : "";
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw LogError("Unable to add to the transmission log " + path.string() + ": " + reason);
}

// Takes the log's lock, waiting for another program's append to end, for at most kLogLockWait.
void Lock(int fd, const std::filesystem::path& path) {
  try {
    settings::file::LockBefore(fd, std::chrono::steady_clock::now() + kLogLockWait);
  } catch (const std::system_error& error) {
    if (error.code().value() == ETIMEDOUT)
      Fail(path, "another program held it for " + std::to_string(kLogLockWait.count()) + " seconds");
    Fail(path, std::strerror(error.code().value()));
  }
}

}  // namespace

std::string LogLine(const Report& report, std::string_view text, const synthesis::MemoryImage& image,
                    SystemClock::time_point now) {
  const audio::WaveSound sound = audio::ReadWaveImage(image.Bytes());
  return LogLine(report, text, static_cast<std::int64_t>(sound.FrameCount()), now);
}

std::string LogLine(const Report& report, std::string_view text, std::int64_t frame_count,
                    SystemClock::time_point now) {
  std::string duration;
  if (report.ending == Report::Ending::Sent) {
    const long long length_ms = audio::DurationOf<milliseconds>(frame_count, synthesis::kFramesPerSecond).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", length_ms / 1000, length_ms % 1000);
    duration = seconds;
  }
  return schedule::FormatRfc3339(report.first_tone.value_or(now)) + "," + CsvField(text) + "," + duration + "," +
         TimeField(report.ptt_keyed) + "," + TimeField(report.ptt_released) + "," +
         std::string(ResultName(report.ending)) + "," + CsvField(report.message) + "\n";
}

void AppendToLog(const std::filesystem::path& path, std::string_view line) {
  std::filesystem::path target;
  try {
    target = settings::file::FollowLinks(path);
  } catch (const std::system_error& error) {
    Fail(path, settings::file::ReasonOf(error));
  }
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) Fail(path, "not a regular file");
  // Without O_NONBLOCK a named pipe put there since would hold the open until a reader came; a link put there since
  // is not followed.
  const Descriptor file(
      ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (file.get() < 0) Fail(path, std::strerror(errno));
  if (::fstat(file.get(), &status) != 0) Fail(path, std::strerror(errno));
  if (!S_ISREG(status.st_mode)) Fail(path, "not a regular file");
  Lock(file.get(), path);
  // Read under the lock: no other append moves the end meanwhile, so this is where a line cut short is cut back to.
  if (::fstat(file.get(), &status) != 0) Fail(path, std::strerror(errno));
  const off_t end = status.st_size;
  const std::string bytes = end == 0 ? std::string(kLogHeader) + std::string(line) : std::string(line);

  // One write takes the whole line; a second is only for the rest of one cut short, and at a full disk or the size
  // limit it fails with the reason.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = ::write(file.get(), rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::string reason = std::strerror(errno);
      if (rest.size() != bytes.size() && ::ftruncate(file.get(), end) != 0)
        Fail(path, reason + "; a line was left cut short there (" + std::strerror(errno) + ")");
      Fail(path, reason);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace transmit
