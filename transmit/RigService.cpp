#include "transmit/RigService.h"

#include <hamlib/rig.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "transmit/KeyService.h"
#include "transmit/PortLock.h"
#include "transmit/Ptt.h"
#include "transmit/RigProtocol.h"

namespace transmit {
namespace {

using Clock = std::chrono::steady_clock;

// A failed release is tried again after this pause: long enough for a rig that dropped one command to take the
// next.
constexpr std::chrono::milliseconds kReleaseRetryPause{200};
// Once this end is left alone, PTT that may be keyed is released, and a rig that does not answer is tried this long.
constexpr std::chrono::seconds kReleaseAtEndFor{10};
// Hamlib's own time-out for one answer of the rig, and its retries: short, so that a rig that does not answer
// holds a request for a second or two, not the tens of seconds of Hamlib's defaults.
constexpr const char* kHamlibTimeout_ms = "1000";
constexpr const char* kHamlibRetries = "1";

// Hamlib's ptt_type setting takes the names PttTypeName gives, but for two that it spells in mixed case.
std::string HamlibPttType(PttType type) {
  if (type == PttType::None) return "None";
  if (type == PttType::Parallel) return "Parallel";
  return std::string(PttTypeName(type));
}

// Hamlib reports through a debug channel that writes to standard error by default. Its warnings and errors are
// collected here instead, from one call sequence to the next, to give the reason for a failure.
class HamlibMessages {
 public:
  HamlibMessages() {
    rig_set_debug(RIG_DEBUG_WARN);
    rig_set_debug_callback(&HamlibMessages::Collect, this);
  }
  ~HamlibMessages() { rig_set_debug_callback(nullptr, nullptr); }
  HamlibMessages(const HamlibMessages&) = delete;
  HamlibMessages& operator=(const HamlibMessages&) = delete;

  void Clear() {
    errors_.clear();
    warnings_.clear();
  }

  // Hamlib's words for `code`, with the first error (or else warning) it reported on the way for the detail.
  std::string Reason(int code) const {
    std::string reason = rigerror2(code);
    reason.erase(std::find_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }),
                 reason.end());
    const std::vector<std::string>& detail = errors_.empty() ? warnings_ : errors_;
    if (!detail.empty()) reason += " (" + detail.front() + ")";
    return reason;
  }

 private:
  static int Collect(enum rig_debug_level_e level, rig_ptr_t self, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string_view line(text);
    line = line.substr(0, line.find_first_of("\r\n"));
    // "network_open: failed to connect..." reads better without the name of Hamlib's function.
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos &&
        std::all_of(line.begin(), line.begin() + colon, [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }))
      line.remove_prefix(colon + 2);
    if (line.empty()) return 0;
    auto& messages = *static_cast<HamlibMessages*>(self);
    std::vector<std::string>& list = level <= RIG_DEBUG_ERR ? messages.errors_ : messages.warnings_;
    if (list.size() < 8) list.emplace_back(line);
    return 0;
  }

  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

std::string_view PortKind(rig_port_t type) {
  switch (type) {
    case RIG_PORT_NETWORK:
    case RIG_PORT_UDP_NETWORK:
      return "a network address (host:port)";
    case RIG_PORT_USB:
      return "a USB port";
    case RIG_PORT_PARALLEL:
      return "a parallel port";
    default:
      return "a serial port";
  }
}

// A port that is a path must be a device: Hamlib would open anything else as well, and write to it.
void CheckDevice(const std::string& path) {
  if (path.empty() || path.front() != '/') return;
  std::error_code missing;
  const auto status = std::filesystem::status(path, missing);
  if (missing || !std::filesystem::exists(status)) throw TransmitError(path + ": no such device");
  if (!std::filesystem::is_character_file(status)) throw TransmitError(path + " is not a device");
}

// The rig, opened once with Hamlib.
class HamlibRig {
 public:
  explicit HamlibRig(const PttSettings& settings) {
    CheckPttSettings(settings, settings::Origin::CommandLine());
    CheckDevice(settings.rigPort);
    if (settings.type != PttType::Gpio && settings.type != PttType::GpioN) CheckDevice(settings.pttPort);
    // Where only a line is keyed, Hamlib's dummy rig stands in for the radio.
    const rig_model_t model = settings.rigModel != 0 ? settings.rigModel : RIG_MODEL_DUMMY;
    rig_check_backend(model);  // loads the model's backend, without which Hamlib has no caps for it
    const rig_caps* caps = rig_get_caps(model);
    if (caps == nullptr) throw RigRefused("Hamlib knows no rig model " + std::to_string(model));
    // Without a port Hamlib would use its default one, a serial port or address nobody chose, and write to it.
    if (caps->port_type != RIG_PORT_NONE && settings.rigPort.empty()) {
      throw RigRefused("Rig model " + std::to_string(model) + " (" + caps->mfg_name + " " + caps->model_name +
                       ") talks through " + std::string(PortKind(caps->port_type)) + ", and no rig port is set");
    }
    rig_ = rig_init(model);
    if (rig_ == nullptr) throw RigRefused("Hamlib knows no rig model " + std::to_string(model));
    Set("timeout", kHamlibTimeout_ms);
    Set("retry", kHamlibRetries);
    if (!settings.rigPort.empty()) Set("rig_pathname", settings.rigPort);
    if (settings.serialSpeed > 0) Set("serial_speed", std::to_string(settings.serialSpeed));
    Set("ptt_type", HamlibPttType(settings.type));
    if (!settings.pttPort.empty()) Set("ptt_pathname", settings.pttPort);
  }

  ~HamlibRig() {
    if (open_) rig_close(rig_);
    rig_cleanup(rig_);
  }
  HamlibRig(const HamlibRig&) = delete;
  HamlibRig& operator=(const HamlibRig&) = delete;

  void Open() {
    messages_.Clear();
    const int result = rig_open(rig_);
    if (result != RIG_OK) throw TransmitError(messages_.Reason(result));
    open_ = true;
  }

  // Throws TransmitError with Hamlib's reason.
  void SetPtt(bool keyed) {
    messages_.Clear();
    const int result = rig_set_ptt(rig_, RIG_VFO_CURR, keyed ? RIG_PTT_ON : RIG_PTT_OFF);
    if (result != RIG_OK) throw TransmitError(messages_.Reason(result));
  }

 private:
  void Set(const char* name, const std::string& value) {
    messages_.Clear();
    const int result = rig_set_conf(rig_, rig_token_lookup(rig_, name), value.c_str());
    if (result != RIG_OK) {
      rig_cleanup(rig_);
      throw RigRefused("Hamlib refused " + std::string(name) + " " + value + ": " + messages_.Reason(result));
    }
  }

  HamlibMessages messages_;
  RIG* rig_ = nullptr;
  bool open_ = false;
};

// The requests of one connection, answered in order.
class Service {
 public:
  // `ptt_line`: PTT on the key line's port, keyed through it rather than through Hamlib.
  Service(HamlibRig& rig, KeyLine* key_line, ModemLine line, std::optional<ModemLine> ptt_line, int in, int out)
      : rig_(rig), keyLine_(key_line), pttLine_(ptt_line), in_(in), out_(out) {
    if (key_line != nullptr) keys_.emplace(*key_line, line, [this](const std::string& answer) { Say(answer); });
  }

  void Run() {
    std::string received;
    for (;;) {
      if (const std::size_t end = received.find('\n'); end != std::string::npos) {
        const std::string line = received.substr(0, end);
        received.erase(0, end + 1);
        Answer(line);
        continue;
      }
      if (!WaitForInput()) continue;  // a keying outlived its time, released meanwhile
      char buffer[256];
      const ssize_t count = read(in_, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    if (keys_) keys_->Stop();
    ReleaseAtEnd();
  }

 private:
  enum class State { Released, Keyed, Unknown };

  // False when the keying's time ran out first.
  bool WaitForInput() {
    int timeout_ms = -1;
    if (expiry_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*expiry_ - Clock::now());
      timeout_ms = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    pollfd input{in_, POLLIN, 0};
    if (poll(&input, 1, timeout_ms) > 0) return true;
    if (expiry_ && Clock::now() >= *expiry_) {
      try {
        Release();
        expiry_.reset();
        if (!retrying_) Say("0 " + std::string(protocol::kExpired));
        retrying_ = false;
      } catch (const TransmitError&) {
        expiry_ = Clock::now() + kReleaseRetryPause;  // tried again until the rig takes it
      }
    }
    return false;
  }

  void Answer(const std::string& line) {
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    const std::string_view request =
        error == std::errc{} && end < line.data() + line.size() ? std::string_view(end + 1, line.data() + line.size())
                                                                  : std::string_view();
    const std::string id = std::to_string(number) + " ";
    try {
      if (request.starts_with(protocol::kKey)) {
        long hold_ms = 0;
        const std::string_view hold = request.substr(std::min(request.size(), protocol::kKey.size() + 1));
        std::from_chars(hold.data(), hold.data() + hold.size(), hold_ms);
        Key(std::chrono::milliseconds(hold_ms));
      } else if (request.starts_with(protocol::kSend)) {
        if (!keys_) throw TransmitError("no key line: keyquill-rig was started without --key-line");
        keys_->Send(number, request.substr(protocol::kSend.size()));
        return;  // answered when the keying ends
      } else if (request == protocol::kStop) {
        if (keys_) keys_->Stop();
      } else if (request == protocol::kRelease) {
        // A release that fails is tried again and again, as an expired keying is, until the rig takes it.
        expiry_ = Clock::now() + kReleaseRetryPause;
        retrying_ = true;
        Release();
        expiry_.reset();
        retrying_ = false;
      } else {
        throw TransmitError("no such request: " + line);
      }
      Say(id + std::string(protocol::kOk));
    } catch (const TransmitError& failure) {
      Say(id + std::string(protocol::kError) + " " + failure.what());
    }
  }

  void Key(std::chrono::milliseconds hold) {
    state_ = State::Unknown;
    try {
      SetPtt(true);
    } catch (const TransmitError&) {
      // The rig may have taken the command all the same.
      try {
        SetPtt(false);
        state_ = State::Released;
      } catch (const TransmitError&) {
      }
      throw;
    }
    state_ = State::Keyed;
    expiry_ = Clock::now() + hold;
    retrying_ = false;
  }

  // Tries once more after a pause; throws TransmitError with the second failure's reason.
  void Release() {
    try {
      SetPtt(false);
    } catch (const TransmitError&) {
      std::this_thread::sleep_for(kReleaseRetryPause);
      state_ = State::Unknown;
      SetPtt(false);
    }
    state_ = State::Released;
  }

  void ReleaseAtEnd() {
    for (const auto giveUp = Clock::now() + kReleaseAtEndFor; state_ != State::Released && Clock::now() < giveUp;) {
      try {
        Release();
      } catch (const TransmitError&) {
        std::this_thread::sleep_for(kReleaseRetryPause);
      }
    }
  }

  void SetPtt(bool keyed) {
    if (pttLine_) {
      keyLine_->Set(*pttLine_, keyed);
      return;
    }
    rig_.SetPtt(keyed);
  }

  // Called from the key line's thread too.
  void Say(const std::string& line) {
    const std::lock_guard lock(sayMutex_);
    const std::string text = line + "\n";
    // The other end may be gone (an answer it gave up on): nothing to do but to end when its input closes.
    [[maybe_unused]] const ssize_t written = write(out_, text.data(), text.size());
  }

  HamlibRig& rig_;
  KeyLine* keyLine_;
  std::optional<ModemLine> pttLine_;
  int in_;
  int out_;
  State state_ = State::Released;
  // When PTT is to be released without a request: a keying's time is up, or a failed release is tried again.
  std::optional<Clock::time_point> expiry_;
  bool retrying_ = false;
  std::mutex sayMutex_;
  std::optional<KeyService> keys_;  // last, so that its keying ends before anything it answers through goes
};

void SayOnce(int out, std::string_view word, const std::string& text) {
  std::string line(word);
  if (!text.empty()) line += " " + text;
  line += "\n";
  [[maybe_unused]] const ssize_t written = write(out, line.data(), line.size());
}

// Whether two paths name one file, devices included (std::filesystem::equivalent refuses two devices: libstdc++
// reports them "not supported").
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// PTT's line where PTT is the other line of the key line's port (RTS beside a DTR key, say).
std::optional<ModemLine> PttOnTheKeyPort(const PttSettings& ptt, const std::optional<KeyLineSettings>& key) {
  if (!key || (ptt.type != PttType::Rts && ptt.type != PttType::Dtr)) return std::nullopt;
  const std::string& port = ptt.pttPort.empty() ? ptt.rigPort : ptt.pttPort;
  if (port.empty() || !SameFile(port, key->port)) return std::nullopt;
  const ModemLine line = ptt.type == PttType::Rts ? ModemLine::Rts : ModemLine::Dtr;
  if (line == key->line) {
    throw RigRefused("PTT and the key cannot both be " + std::string(NameOf(line)) + " of " + key->port +
                     ": key with one line and PTT with the other");
  }
  return line;
}

int CollectRigModel(const rig_caps* caps, rig_ptr_t data) {
  const bool networked = caps->port_type == RIG_PORT_NETWORK || caps->port_type == RIG_PORT_UDP_NETWORK;
  static_cast<std::vector<RigModel>*>(data)->push_back(
      RigModel{static_cast<int>(caps->rig_model), caps->mfg_name, caps->model_name, networked});
  return 1;  // go on
}

}  // namespace

int ServeRig(const PttSettings& ptt, const std::filesystem::path& lock_folder, int in, int out,
             const std::optional<KeyLineSettings>& key) {
  std::optional<PortLocks> locks;
  std::optional<KeyLine> keyLine;
  std::optional<HamlibRig> rig;
  std::optional<ModemLine> pttLine;
  try {
    pttLine = PttOnTheKeyPort(ptt, key);
    // The settings first: a port that is to be locked as a device is one. PTT on the key line's port is not
    // Hamlib's to open: its open of the port would raise the key line, a stray key-down.
    rig.emplace(pttLine ? PttSettings{.rigModel = ptt.rigModel, .rigPort = ptt.rigPort,
                                      .serialSpeed = ptt.serialSpeed}
                        : ptt);
    // The key line's port before any other, so that the lines its open raised go idle at once. Its open locks that
    // device as PortLocks locks one; a PTT port that is the same device is not locked again, which would wait on
    // itself.
    if (key) keyLine.emplace(key->port);
    std::vector<std::string> ports = KeyedPorts(ptt);
    if (key) {
      std::erase_if(ports, [&](const std::string& port) { return SameFile(port, key->port); });
    }
    locks.emplace(lock_folder, ports);
  } catch (const TransmitError& refusal) {  // RigRefused, settings CheckPttSettings refuses, a port that is no device
    SayOnce(out, protocol::kRefused, refusal.what());
    return 1;
  }
  try {
    rig->Open();
    // A PTT left keyed by a program that died is cleared before anything else. Started for a key line alone, the
    // rig program has no PTT to clear: Hamlib refuses to set a PTT of type None.
    if (pttLine) keyLine->Set(*pttLine, false);
    else if (ptt.type != PttType::None) rig->SetPtt(false);
  } catch (const TransmitError& failure) {
    SayOnce(out, protocol::kFailed, failure.what());
    return 1;
  }
  SayOnce(out, protocol::kReady, "");
  Service(*rig, keyLine ? &*keyLine : nullptr, key ? key->line : ModemLine::Dtr, pttLine, in, out).Run();
  return 0;
}

int ListRigs(std::ostream& out) {
  std::vector<RigModel> models;
  rig_set_debug(RIG_DEBUG_NONE);
  rig_load_all_backends();
  rig_list_foreach(CollectRigModel, &models);
  std::ranges::sort(models, [](const RigModel& a, const RigModel& b) {
    return std::tie(a.maker, a.model, a.number) < std::tie(b.maker, b.model, b.number);
  });
  for (const RigModel& model : models)
    out << model.number << '\t' << model.maker << '\t' << model.model << '\t'
        << (model.networked ? "network" : "local") << '\n';
  out.flush();
  return out ? 0 : 1;
}

}  // namespace transmit
