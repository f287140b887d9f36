/*
 * Turns busy-input settings and raw readings into channel states, and passes changes of state to
 * an observer. ReadBusyInput rejects an unknown type name but leaves the port to
 * CheckBusyInputSettings, which needs the rig's settings too. A BusyWatch thread keeps calling
 * Read on its source: PolledBusySource paces a function that can only be asked, and PipeBusySource
 * waits in poll and splits the bytes into lines. Once a source is running, failures travel as Lost
 * readings with a reason, and the next Read tries again.
 */
#include "transmit/BusyInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "transmit/Station.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

using settings::Capitalized;

// Longer than any line a writer means: "1", "0", "O", "Z", perhaps with "\r".
constexpr std::size_t kLongestLine = 16;

// The match is exact after one trailing "\r" is dropped: "1\r" is busy, while "1 ", "01" and an
// empty line give nothing and leave the state as it was.
std::optional<ChannelState> StateOfLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line == "1" || line == "O") return ChannelState::Busy;
  if (line == "0" || line == "Z") return ChannelState::Clear;
  return std::nullopt;
}

std::string SystemError(int error) { return std::strerror(error); }

}  // namespace

std::string_view DcdTypeName(DcdType type) { return settings::kDcdTypeNames.at(static_cast<std::size_t>(type)); }

std::optional<DcdType> ParseDcdType(std::string_view name) {
  const std::optional<std::size_t> index = settings::kDcdType.Find(name);
  if (!index) return std::nullopt;
  return static_cast<DcdType>(*index);
}

BusyInputSettings ReadBusyInput(const settings::IniFile& ini) {
  BusyInputSettings busy;
  const std::string typeName = ini.ReadString(settings::kSection, settings::kDcdType.key, "");
  // A missing key and an empty value both read as "" and keep the default, None; only a name that
  // is present can be refused.
  if (!typeName.empty()) {
    const std::optional<DcdType> type = ParseDcdType(typeName);
    if (!type) {
      throw TransmitError(Capitalized(settings::Origin::File(ini.FileName()).Name(settings::kDcdType, typeName)) +
                          " is none of " + settings::kDcdType.NameList());
    }
    busy.type = *type;
  }
  busy.port = settings::Read(ini, settings::kDcdPort);
  return busy;
}

void WriteBusyInput(settings::IniFile& ini, const BusyInputSettings& busy) {
  ini.WriteTogether([&] {
    ini.WriteString(settings::kSection, settings::kDcdType.key, DcdTypeName(busy.type));
    settings::Write(ini, settings::kDcdPort, busy.port);
  });
}

void CheckBusyInputSettings(const BusyInputSettings& busy, const PttSettings& ptt, const settings::Origin& origin) {
  const auto refuse = [](const std::string& message) { throw TransmitError(Capitalized(message)); };
  const std::string type = "Busy input by " + std::string(DcdTypeName(busy.type));
  const bool pin = busy.type == DcdType::Gpio || busy.type == DcdType::GpioN;
  switch (busy.type) {
    case DcdType::None: return;
    case DcdType::Rig:
      // None and Rig return from the switch, so a port left over from another type is not checked
      // for them.
      if (ptt.rigModel == 0)
        refuse(type + " needs " + origin.Missing(settings::kRigModel) + ": the rig whose squelch is read");
      return;
    case DcdType::Dsr:
    case DcdType::Cts:
    case DcdType::Cd:
    case DcdType::Cm108:
    case DcdType::Gpio:
    case DcdType::GpioN:
    case DcdType::Parallel:
    case DcdType::Pipe: break;
  }
  if (busy.port.empty()) {
    refuse(type + " needs " + origin.Missing(settings::kDcdPort) + ": " +
           (pin ? "the pin's number" : busy.type == DcdType::Pipe ? "the named pipe" : "the device read"));
  }
  // Emptiness is tested first, so that a missing port is reported as missing and not as badly
  // formed.
  if (!(pin ? IsGpioPin(busy.port) : IsDevicePath(busy.port))) {
    refuse(origin.Name(settings::kDcdPort, busy.port) + " is not " +
           (pin ? "a GPIO pin number (0 to " + std::to_string(kLargestGpioPin) + ")"
                : std::string("an absolute path")));
  }
}

std::string_view ChannelStateName(ChannelState state) {
  switch (state) {
    case ChannelState::Clear: return "clear";
    case ChannelState::Busy: return "busy";
    case ChannelState::Lost: break;
  }
  return "lost";
}

// With an interval of 70 ms and a timeout of 20 ms, a reading finished at 0 sets the next for 70.
// Calls ending at 20, 40 and 60 sleep and repeat the last reading; the call ending at 80 sleeps
// until 70 and reads. An unchanged reading goes round the loop again until the timeout rules out
// another.
std::vector<BusySource::Reading> PolledBusySource::Read(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Never read sooner than the interval after the last reading, of this call or an earlier one, so that an input
    // read no faster than the timeout is not asked at every call.
    if (last_ && nextReading_ > end) {
      std::this_thread::sleep_until(end);
      return {lastReading_};
    }
    if (last_) std::this_thread::sleep_until(nextReading_);
    Reading reading = read_();
    // Counted from the end of the reading, so a slow input still gets the whole interval of rest.
    nextReading_ = std::chrono::steady_clock::now() + interval_;
    const bool changed = reading.state != last_;
    last_ = reading.state;
    lastReading_ = reading;
    if (changed) return {std::move(reading)};
  }
}

BusyWatch::BusyWatch(std::unique_ptr<BusySource> source, Observer observer, Watched what)
    : source_(std::move(source)), observer_(std::move(observer)), what_(what), thread_([this](std::stop_token stop) {
        Watch(stop);
      }) {}

// Joining waits for the Read or observer call in progress, so the observer and whatever it refers
// to must outlive this destructor.
BusyWatch::~BusyWatch() {
  thread_.request_stop();
  thread_.join();
}

void BusyWatch::Watch(std::stop_token stop) {
  bool first = true;
  while (!stop.stop_requested()) {
    for (BusySource::Reading& reading : source_->Read(kBusyReadInterval)) {
      // state_ starts as Lost, so without `first` an input lost from the outset would never be
      // told. Later Lost readings are skipped even when their reason differs.
      if (!first && reading.state == state_.load()) continue;
      first = false;
      // Stored before the observer runs, so that State() called from inside it already gives the
      // new state.
      state_.store(reading.state);
      observer_({.what = what_,
                 .state = reading.state,
                 .at = std::chrono::system_clock::now(),
                 .problem = reading.state == ChannelState::Lost ? std::move(reading.problem) : std::string()});
    }
  }
}

PipeBusySource::PipeBusySource(std::string path) : path_(std::move(path)) {
  if (const std::optional<std::string> problem = Open()) throw TransmitError(*problem);
}

PipeBusySource::~PipeBusySource() { Close(); }

// Returns the problem instead of throwing because its callers differ: the constructor throws it,
// while Read turns it into a Lost reading and keeps the watch going.
std::optional<std::string> PipeBusySource::Open() {
  const std::string named = "the busy input's pipe " + path_;
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    if (error == ENOENT) return Capitalized(named) + " does not exist: make it with mkfifo " + path_;
    return Capitalized(named) + " cannot be looked at: " + SystemError(error);
  }
  if (!S_ISFIFO(status.st_mode))
    return Capitalized(named) + " is not a named pipe: give one made with mkfifo, which another program writes";
  // Non-blocking: opening for reading waits for no writer, and the reads never hold up the watch.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    const std::string remedy = error == EACCES ? " (give the user who runs Keyquill read permission on it)" : "";
    return Capitalized(named) + " cannot be opened: " + SystemError(error) + remedy;
  }
  // Half a line from the last writer must not join the next one's first: "1" followed by "0\n"
  // would read as "10" and be ignored.
  line_.clear();
  return std::nullopt;
}

void PipeBusySource::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the pipe as closed, which makes a second Close harmless and has the next Read open it
  // again.
  fd_ = -1;
}

BusySource::Reading PipeBusySource::Lost(std::string problem) {
  // Kept in state_ so that a reopened pipe stays lost until a valid line arrives, whatever the
  // last writer said.
  state_ = ChannelState::Lost;
  return {.state = ChannelState::Lost, .problem = std::move(problem)};
}

std::vector<BusySource::Reading> PipeBusySource::Read(std::chrono::milliseconds timeout) {
  if (fd_ < 0) {
    if (std::optional<std::string> problem = Open()) {
      // Without this sleep a pipe that cannot be opened would make BusyWatch loop without pause.
      std::this_thread::sleep_for(timeout);
      return {Lost(std::move(*problem))};
    }
  }
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  const int count = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  const auto unchanged = [&] {
    if (state_ != ChannelState::Lost) return Reading{.state = state_, .problem = {}};
    return Reading{.state = state_, .problem = "no program writes to the busy input's pipe " + path_ + " yet"};
  };
  // A timeout or a failed poll says nothing new about the channel, so the known state is repeated.
  if (count <= 0) return {unchanged()};
  char bytes[256];
  const ssize_t got = ::read(fd_, bytes, sizeof bytes);
  if (got < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EINTR) return {unchanged()};
    Close();
    return {Lost("the busy input's pipe " + path_ + " cannot be read: " + SystemError(error))};
  }
  if (got == 0) {
    // End of file: the writer has gone. Opened again, the pipe waits for the next one without a hang-up pending.
    Close();
    return {Lost("the program writing to the busy input's pipe " + path_ + " has closed it")};
  }
  std::vector<Reading> readings;
  for (const char byte : std::string_view(bytes, static_cast<std::size_t>(got))) {
    // The buffer stops at 17 characters, one over the limit, and that extra one marks the line as
    // too long when its newline comes.
    if (byte != '\n') {
      // A line too long for any state is left out whole: its end might otherwise read as one.
      if (line_.size() <= kLongestLine) line_ += byte;
      continue;
    }
    if (line_.size() <= kLongestLine) {
      if (const std::optional<ChannelState> state = StateOfLine(line_)) {
        // Each valid line gives its own reading: "1\n0\n" in one read returns busy, then clear, so
        // the short busy moment is still reported.
        state_ = *state;
        readings.push_back({.state = state_, .problem = {}});
      }
    }
    line_.clear();
  }
  // Half a line or only unknown lines give no state, yet Read must return at least one reading.
  if (readings.empty()) readings.push_back(unchanged());
  return readings;
}

}  // namespace transmit
