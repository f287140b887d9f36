#include "transmit/RigLink.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

#include "audio/StopWake.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLocation.h"
#include "transmit/RigProtocol.h"

extern char** environ;

namespace transmit {
namespace {

using Clock = std::chrono::steady_clock;

// How long the rig list may take: Hamlib loads every backend.
constexpr std::chrono::seconds kListTime{20};

// The rig program's arguments for the settings, by the command-line options that name them.
std::vector<std::string> Arguments(const std::filesystem::path& program, const PttSettings& ptt,
                                   const KeySettings& key, const std::filesystem::path& lock_folder) {
  std::vector<std::string> arguments{program.string(),
                                     std::string(settings::kPttType.option), std::string(PttTypeName(ptt.type)),
                                     std::string(settings::kRigModel.option), std::to_string(ptt.rigModel),
                                     std::string(settings::kSerialSpeed.option), std::to_string(ptt.serialSpeed),
                                     "--lock-folder", lock_folder.string()};
  if (!ptt.rigPort.empty()) arguments.insert(arguments.end(), {std::string(settings::kRigPort.option), ptt.rigPort});
  if (!ptt.pttPort.empty()) arguments.insert(arguments.end(), {std::string(settings::kPttPort.option), ptt.pttPort});
  if (key.type == KeyType::Rig)
    arguments.insert(arguments.end(), {"--key-line", std::string(protocol::kRigKeyer)});
  else if (key.type != KeyType::Sound)
    arguments.insert(arguments.end(), {"--key-line", std::string(KeyTypeName(key.type)), "--key-file", key.port});
  return arguments;
}

// Starts `arguments` with a socket for its standard input and output, in a session of its own (so that a terminal's
// hangup or Ctrl+C reaches this program, which releases PTT, and never the rig program first) and with no signal
// held back. It gets no other descriptor of this program's but standard error, for its messages: not a file, a
// device or a socket that a library here opened without O_CLOEXEC. Returns the process and this end of the socket.
std::pair<pid_t, int> Spawn(const std::vector<std::string>& arguments) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw TransmitError(std::string("The rig program could not be started: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    throw TransmitError("The rig program " + arguments.front() + " could not be started: " + std::strerror(error));
  }
  return {pid, ends[0]};
}

// The rig program's arguments for the busy input it reads; none for NONE and PIPE, which this program reads itself.
std::vector<std::string> BusyArguments(const BusyInputSettings& busy) {
  if (busy.type == DcdType::None || busy.type == DcdType::Pipe) return {};
  std::vector<std::string> arguments{std::string(settings::kDcdType.option), std::string(DcdTypeName(busy.type))};
  if (!busy.port.empty()) arguments.insert(arguments.end(), {std::string(settings::kDcdPort.option), busy.port});
  return arguments;
}

// Rig programs let go of, collected once they have ended, without waiting for one that has not: one may still be
// releasing PTT.
void ReapEnded(pid_t let_go) {
  static std::mutex mutex;
  static std::vector<pid_t> running;
  const std::lock_guard lock(mutex);
  if (let_go > 0) running.push_back(let_go);
  std::erase_if(running, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// "7 ok" -> (7, "ok"); the number 0 for an unnumbered line.
std::pair<unsigned long, std::string_view> SplitNumber(std::string_view line) {
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  if (error != std::errc{} || end == line.data() + line.size() || *end != ' ') return {0, line};
  return {number, line.substr(static_cast<std::size_t>(end - line.data()) + 1)};
}

// "error some words" -> ("error", "some words")
std::pair<std::string_view, std::string_view> SplitWord(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

}  // namespace

RigLink::RigLink(std::filesystem::path program, PttSettings settings, std::filesystem::path lock_folder)
    : RigLink(std::move(program), std::move(settings), KeySettings{}, std::move(lock_folder)) {}

RigLink::RigLink(std::filesystem::path program, PttSettings settings, KeySettings key,
                 std::filesystem::path lock_folder)
    : program_(std::move(program)), settings_(RigInUse(settings, key)), key_(std::move(key)),
      lockFolder_(std::move(lock_folder)) {}

RigLink::~RigLink() { Close(); }

void RigLink::Close() {
  watch_ = std::jthread();  // ended before the socket it polls is closed
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  {
    const std::lock_guard lock(linesMutex_);
    lines_.clear();
    closed_ = false;
  }
  // Left to end by itself: it may still be releasing PTT, and nothing here waits for Hamlib.
  ReapEnded(pid_);
  pid_ = -1;
  received_.clear();
}

std::optional<std::string> RigLink::ReadLine(Deadline deadline, std::stop_token stop) {
  if (watch_.joinable()) {
    std::unique_lock lock(linesMutex_);
    linesCame_.wait_until(lock, stop, deadline, [this] { return !lines_.empty() || closed_; });
    if (!lines_.empty()) {
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      return line;
    }
    if (!closed_) return std::nullopt;
    lock.unlock();
    Close();
    throw TransmitError("The rig program ended (see its messages on standard error)");
  }
  const audio::StopWake wake(stop);
  for (;;) {
    if (const std::size_t end = received_.find('\n'); end != std::string::npos) {
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      return line;
    }
    if (wake.WaitFor(socket_, POLLIN, deadline) == 0) return std::nullopt;
    char buffer[512];
    const ssize_t count = recv(socket_, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      Close();
      throw TransmitError("The rig program ended (see its messages on standard error)");
    }
    received_.append(buffer, static_cast<std::size_t>(count));
  }
}

void RigLink::Open(Deadline deadline, std::stop_token stop) {
  if (socket_ >= 0 && !ended_.stop_requested()) return;
  Close();
  Start(deadline, stop, WhenLate::Kill);
}

void RigLink::Start(Deadline deadline, std::stop_token stop, WhenLate late) {
  std::vector<std::string> arguments = Arguments(program_, settings_, key_, lockFolder_);
  const std::vector<std::string> busy = BusyArguments(busy_);
  arguments.insert(arguments.end(), busy.begin(), busy.end());
  std::tie(pid_, socket_) = Spawn(arguments);
  const std::optional<std::string> line = ReadLine(deadline, stop);
  if (!line) {
    if (late == WhenLate::Kill) kill(pid_, SIGKILL);
    Close();
    if (stop.stop_requested()) throw TransmitError("Stopped while the rig was being opened");
    throw TransmitError("The rig did not answer while it was being opened");
  }
  const auto [word, reason] = SplitWord(*line);
  if (word == protocol::kReady) {
    Watch();
    if (channelObserver_) Ask(protocol::kWatch, "watched for the channel's activity", deadline, stop);
    return;
  }
  Close();
  if (word == protocol::kRefused) {
    const auto [kind, busyReason] = SplitWord(reason);
    if (kind == protocol::kBusyInput) throw BusyInputRefused(std::string(busyReason));
    throw RigRefused(std::string(reason));
  }
  // The rig program names the rig, the cause and what to do.
  throw TransmitError(std::string(reason.empty() ? *line : reason));
}

void RigLink::Watch() {
  ended_ = std::stop_source();
  try {
    // Every line is read here as it comes, so that the channel's changes are told at once, between requests too.
    watch_ = std::jthread([this, socket = socket_, ended = ended_](std::stop_token closing) mutable {
      const auto end = [&] {
        {
          const std::lock_guard lock(linesMutex_);
          closed_ = true;
        }
        linesCame_.notify_all();
        ended.request_stop();
        TellChannelChange(std::string(protocol::kLost) + " the rig program ended (see its messages on standard error)");
      };
      try {
        const audio::StopWake wake(closing);
        std::string received;
        for (char buffer[512];;) {
          if (wake.WaitFor(socket, POLLIN, Clock::time_point::max()) == 0) return;  // closing
          const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
          if (count < 0 && errno == EINTR) continue;
          if (count <= 0) return end();
          received.append(buffer, static_cast<std::size_t>(count));
          for (std::size_t newline; (newline = received.find('\n')) != std::string::npos; received.erase(0, newline + 1)) {
            const std::string line = received.substr(0, newline);
            const auto [number, text] = SplitNumber(line);
            if (number == 0 && TellChannelChange(text)) continue;
            {
              const std::lock_guard lock(linesMutex_);
              lines_.push_back(line);
            }
            linesCame_.notify_all();
          }
        }
      } catch (const std::system_error&) {
        end();  // no descriptor to wake on: the link cannot be read, and is given up as ended
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the same.
  }
}

void RigLink::Ask(std::string_view request, const std::string& doing, Deadline deadline, std::stop_token stop) {
  const std::string failure = "PTT could not be " + doing;
  // The rig program's answer names the rig, the cause and what to do.
  if (!Await(Post(request, failure), "", deadline, stop) && !stop.stop_requested())
    throw TransmitError(failure + ": the rig did not answer in time");
  // After a stop the request stays queued in the rig program.
}

unsigned long RigLink::Post(std::string_view request, const std::string& failure) {
  if (socket_ < 0) throw TransmitError(failure + ": the rig is not open");
  const unsigned long number = ++lastRequest_;
  const std::string line = std::to_string(number) + " " + std::string(request) + "\n";
  if (send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    Close();
    throw TransmitError(failure + ": the rig program has ended");
  }
  return number;
}

bool RigLink::Await(unsigned long number, const std::string& said_before, Deadline deadline, std::stop_token stop) {
  for (;;) {
    std::optional<std::string> answer;
    if (number == keying_ && keyingAnswer_) answer = std::exchange(keyingAnswer_, std::nullopt);
    else answer = ReadLine(deadline, stop);
    if (!answer) return false;
    const auto [answered, text] = SplitNumber(*answer);
    if (answered == 0 && text == protocol::kExpired) expired_ = true;
    // The keying's answer, come while another request's was awaited (a power step under way), is kept for it.
    if (answered == keying_ && answered != number) keyingAnswer_ = *answer;
    if (answered != number) continue;  // an answer to a request given up on, or the note above
    const auto [word, reason] = SplitWord(text);
    if (word == protocol::kOk) return true;
    throw TransmitError(said_before + std::string(reason));
  }
}

namespace {
const std::string kKeyingFailure = "The key line could not be keyed";
const std::string kRigKeyingFailure = "The rig's keyer could not send";
}  // namespace

unsigned long RigLink::SendMarks(const KeyMarksText& keying) {
  keyingAnswer_.reset();
  return keying_ = Post(std::string(protocol::kSend) + " " + FormatKeyMarks(keying), kKeyingFailure);
}

unsigned long RigLink::SendMorse(const MorseRequest& request) {
  keyingAnswer_.reset();
  return keying_ = Post(std::string(protocol::kMorse) + " " + FormatMorseRequest(request), kRigKeyingFailure);
}

bool RigLink::AwaitKeying(unsigned long number, Deadline deadline, std::stop_token stop) {
  return Await(number, (key_.type == KeyType::Rig ? kRigKeyingFailure : kKeyingFailure) + ": ", deadline, stop);
}

void RigLink::StopKeying() {
  try {
    Post(protocol::kStop, kKeyingFailure);
  } catch (const TransmitError&) {
    // A rig program that has ended has put the key up: its socket closed, or the kernel's close dropped the line.
  }
}

void RigLink::AskRig(std::string_view request, const std::string& failure, Deadline deadline, std::stop_token stop) {
  if (!Await(Post(request, failure), failure + ": ", deadline, stop) && !stop.stop_requested())
    throw TransmitError(failure + ": the rig did not answer in time");
}

void RigLink::SetFrequency(std::int64_t frequency_hz, Deadline deadline, std::stop_token stop) {
  AskRig(std::string(protocol::kFrequency) + " " + std::to_string(frequency_hz),
         "The rig could not be set to " + std::to_string(frequency_hz) + " Hz", deadline, stop);
}

void RigLink::SetPower(double share, Deadline deadline, std::stop_token stop) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, share);
  const std::string shown(text, written.ptr);
  AskRig(std::string(protocol::kPower) + " " + shown,
         "The rig's RF power could not be set to " + shown + " of the transmission's", deadline, stop);
}

void RigLink::CheckSets(bool frequency, std::optional<double> lowest_power_share, Deadline deadline,
                        std::stop_token stop) {
  std::string asked(protocol::kCan);
  if (frequency) asked += " " + std::string(protocol::kFrequency);
  if (lowest_power_share) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, *lowest_power_share);
    asked += " " + std::string(protocol::kPower) + " " + std::string(text, written.ptr);
  }
  AskRig(asked, "The rig cannot be set", deadline, stop);
}

void RigLink::Key(std::chrono::milliseconds hold, Deadline deadline, std::stop_token stop) {
  Ask(std::string(protocol::kKey) + " " + std::to_string(hold.count()), "keyed", deadline, stop);
}

void RigLink::Release(Deadline deadline) {
  if (socket_ >= 0 && !ended_.stop_requested()) {
    try {
      Ask(protocol::kRelease, "released", deadline, {});
      return;
    } catch (const TransmitError&) {
      if (socket_ >= 0) throw;  // the rig's own failure, or no answer yet: the rig program goes on trying
    }
  }
  // The rig program has ended, and may have left PTT keyed: a new one releases it as it opens the rig.
  Close();
  try {
    Start(deadline, {}, WhenLate::LetRelease);
  } catch (const TransmitError& failure) {
    throw TransmitError("PTT may still be keyed: the rig program ended, and the one started in its place did not "
                        "release it (" + std::string(failure.what()) + "); keyquill-beacon --release-ptt releases it");
  }
}

bool RigLink::TakeExpired() { return std::exchange(expired_, false); }

void RigLink::SetBusyInput(BusyInputSettings busy) { busy_ = std::move(busy); }

void RigLink::WatchChannel(BusyWatch::Observer observer, Deadline deadline, std::stop_token stop) {
  {
    const std::lock_guard lock(observerMutex_);
    channelObserver_ = std::move(observer);
  }
  if (socket_ < 0) return;  // asked for as the rig program starts
  Ask(protocol::kWatch, "watched for the channel's activity", deadline, stop);
}

bool RigLink::TellChannelChange(std::string_view line) {
  BusyWatch::Change change{.what = Watched::BusyInput, .state = ChannelState::Lost,
                           .at = std::chrono::system_clock::now(), .problem = {}};
  auto [word, rest] = SplitWord(line);
  if (word == protocol::kPtt) {
    change.what = Watched::OthersPtt;
    std::tie(word, rest) = SplitWord(rest);
    if (word == protocol::kOn) change.state = ChannelState::Busy;
    else if (word == protocol::kOff) change.state = ChannelState::Clear;
    else if (word != protocol::kLost) return false;
  } else if (word == protocol::kBusy) {
    change.state = ChannelState::Busy;
  } else if (word == protocol::kClear) {
    change.state = ChannelState::Clear;
  } else if (word != protocol::kLost) {
    return false;
  }
  if (change.state == ChannelState::Lost) change.problem = rest;
  const std::lock_guard lock(observerMutex_);
  if (channelObserver_) channelObserver_(change);
  return true;
}

std::vector<RigModel> ListRigModels(const std::filesystem::path& program) {
  const auto [pid, socket] = Spawn({program.string(), "--list"});
  std::string text;
  const audio::StopWake never({});
  const auto deadline = Clock::now() + kListTime;
  for (char buffer[4096];;) {
    if (never.WaitFor(socket, POLLIN, deadline) == 0) break;
    const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(socket);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw TransmitError("Hamlib's list of rigs could not be read from " + program.string());
  // One rig a line: number, maker, model and "network" or "local", separated by tabs.
  std::vector<RigModel> models;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::vector<std::string_view> fields;
    for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1))
      fields.push_back(line.substr(0, tab));
    fields.push_back(line);
    if (fields.size() != 4) continue;
    RigModel model;
    if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), model.number).ec != std::errc{})
      continue;
    model.maker = fields[1];
    model.model = fields[2];
    model.networked = fields[3] == "network";
    models.push_back(std::move(model));
  }
  return models;
}

std::filesystem::path InstalledRigProgram() {
  const std::filesystem::path self = settings::RunningBinary();
  return self.parent_path() / KEYQUILL_RIG_FROM_BINDIR / "keyquill-rig";
}

}  // namespace transmit
