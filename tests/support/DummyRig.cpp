#include "tests/support/DummyRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/ChildProcess.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// A missing or empty file gives an empty string, which FixtureRigAddress treats as no server
// running.
std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs tests/support/dummy-rig.sh to its end; throws if it fails.
void RunRigScript(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  std::vector<std::string> command{"bash", KEYQUILL_DUMMY_RIG_SCRIPT};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess script(command, log, log);
  const std::optional<int> status = script.WaitForExit(30s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    throw std::runtime_error("dummy-rig.sh " + arguments.front() + " failed: " + FirstLine(log));
}

}  // namespace

int PortOf(const std::string& address) { return std::atoi(address.substr(address.rfind(':') + 1).c_str()); }

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string FixtureRigAddress() {
  const char* folder = std::getenv("KEYQUILL_RIG_DIR");
  if (folder == nullptr) throw std::runtime_error("KEYQUILL_RIG_DIR is not set: the test needs the dummyrig fixture");
  const std::string address = FirstLine(std::filesystem::path(folder) / "address");
  if (address.empty()) throw std::runtime_error("the dummyrig fixture's rigctld is not running");
  return address;
}

int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, and getsockname then tells which one it was.
  // Closing the socket releases the port for the rig to bind later.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot find a free port");
  close(probe);
  return ntohs(address.sin_port);
}

DummyRig::DummyRig(const std::filesystem::path& folder, std::optional<int> port) : folder_(folder / "rig") {
  std::vector<std::string> arguments{"start", folder_.string()};
  if (port) arguments.push_back(std::to_string(*port));
  RunRigScript(arguments, folder / "rig-start.log");
  // The address is read only after the script has ended with success; a failed start has already
  // thrown.
  address_ = FirstLine(folder_ / "address");
}

DummyRig::~DummyRig() {
  // An exception must not leave a destructor, so a failed stop is swallowed.
  try {
    RunRigScript({"stop", folder_.string()}, folder_.parent_path() / "rig-stop.log");
  } catch (const std::exception&) {
    // The script kills what it started; a leftover folder goes with the test's own.
  }
}

// The pid is read from the file at each call; std::stoi throws if the file is missing or empty.
void DummyRig::Freeze() const { kill(std::stoi(FirstLine(folder_ / "pid")), SIGSTOP); }

void DummyRig::Thaw() const { kill(std::stoi(FirstLine(folder_ / "pid")), SIGCONT); }

RigPttProbe::RigPttProbe(std::string address) : address_(std::move(address)) {}

RigPttProbe::~RigPttProbe() {
  if (socket_ >= 0) close(socket_);
}

std::optional<std::string> RigPttProbe::Ask(std::string_view command) {
  if (socket_ < 0) {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(PortOf(address_));
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(socket_);
      socket_ = -1;
      return std::nullopt;
    }
    // Commands are a few bytes long, and without this option they could be held back to be joined
    // with later data.
    const int on = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  std::string answer;
  char c = 0;
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
  // test. The answer is read one byte at a time, so nothing after its newline is taken.
  bool ok = send(socket_, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size());
  while (ok && (ok = recv(socket_, &c, 1, 0) == 1) && c != '\n') answer += c;
  // A connection that failed midway could deliver the rest of an old answer to the next command,
  // so it is dropped and the next call connects anew.
  if (!ok) {
    close(socket_);
    socket_ = -1;
    return std::nullopt;
  }
  return answer;
}

std::optional<bool> RigPttProbe::Keyed() {
  const std::optional<std::string> answer = Ask("t\n");
  // An empty optional equals neither string, so no answer and an error answer both give nothing
  // rather than "released".
  if (answer != "0" && answer != "1") return std::nullopt;
  return answer == "1";
}

std::optional<std::int64_t> RigPttProbe::Frequency_hz() {
  const std::optional<std::string> answer = Ask("f\n");
  if (!answer || answer->empty() || answer->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(*answer);
}

std::optional<double> RigPttProbe::Power() {
  const std::optional<std::string> answer = Ask("l RFPOWER\n");
  if (!answer || answer->empty() || answer->find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  return std::stod(*answer);
}

bool RigPttProbe::SetPower(double power) { return Ask("L RFPOWER " + std::to_string(power) + "\n") == "RPRT 0"; }

bool RigPttProbe::Set(bool keyed) { return Ask(keyed ? "T 1\n" : "T 0\n") == "RPRT 0"; }

bool RigPttProbe::WaitFor(bool keyed, std::chrono::steady_clock::time_point deadline) {
  // Keyed() without a value equals neither true nor false, so a silent server never counts as
  // released. A deadline already past gives false without asking.
  for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    if (Keyed() == keyed) return true;
  return false;
}

// thread_ is the last member declared, so the mutex and the list exist before Run starts using
// them.
PttSampler::PttSampler(const std::string& address, std::function<std::size_t()> frame_clock)
    : frame_clock_(std::move(frame_clock)), thread_([this, address](std::stop_token stop) { Run(stop, address); }) {}

PttSampler::~PttSampler() { Stop(); }

void PttSampler::Run(std::stop_token stop, std::string address) {
  RigPttProbe probe(std::move(address));
  while (!stop.stop_requested()) {
    const std::optional<bool> keyed = probe.Keyed();
    if (keyed) {
      const auto time = std::chrono::steady_clock::now();
      // The clock is called before the lock is taken, so a slow one does not hold up readers of
      // the list.
      const std::size_t frame = frame_clock_ ? frame_clock_() : 0;
      const std::lock_guard lock(mutex_);
      // Only changes are kept: the readings 0, 0, 1, 1, 0 leave three entries, released, keyed,
      // released.
      if (changes_.empty() || changes_.back().keyed != *keyed) changes_.push_back({*keyed, time, frame});
    }
    // Short pauses keep the recorded times close to the real change; without an answer the longer
    // pause avoids a rush of connection attempts.
    std::this_thread::sleep_for(keyed ? 2ms : 20ms);
  }
}

std::vector<PttChange> PttSampler::Changes() const {
  const std::lock_guard lock(mutex_);
  return changes_;
}

std::optional<PttChange> PttSampler::WaitFor(bool keyed, std::chrono::steady_clock::time_point deadline) const {
  for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    const std::vector<PttChange> changes = Changes();
    // Only the latest change counts, so an earlier one to the wanted state does not satisfy the
    // wait.
    if (!changes.empty() && changes.back().keyed == keyed) return changes.back();
  }
  return std::nullopt;
}

std::vector<PttChange> PttSampler::Stop() {
  // After the first call the thread is no longer joinable, so the destructor can call this again
  // after a test has done so.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  return Changes();
}

RigSampler::RigSampler(const std::string& address)
    : thread_([this, address](std::stop_token stop) { Run(stop, address); }) {}

RigSampler::~RigSampler() { Stop(); }

void RigSampler::Run(std::stop_token stop, std::string address) {
  RigPttProbe probe(std::move(address));
  while (!stop.stop_requested()) {
    const std::optional<bool> keyed = probe.Keyed();
    const std::optional<std::int64_t> frequency_hz = probe.Frequency_hz();
    const std::optional<double> power = probe.Power();
    if (keyed && frequency_hz && power) {
      const std::lock_guard lock(mutex_);
      readings_.push_back(
          {std::chrono::steady_clock::now(), std::chrono::system_clock::now(), *keyed, *frequency_hz, *power});
    }
    std::this_thread::sleep_for(2ms);
  }
}

std::vector<RigReading> RigSampler::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  const std::lock_guard lock(mutex_);
  return readings_;
}

}  // namespace testsupport
