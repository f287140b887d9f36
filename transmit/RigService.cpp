#include "transmit/RigService.h"

#include <hamlib/rig.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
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

#include "transmit/BusyInput.h"
#include "transmit/KeyService.h"
#include "transmit/PortLock.h"
#include "transmit/Ptt.h"
#include "transmit/RigKeyer.h"
#include "transmit/RigMessages.h"
#include "transmit/RigProtocol.h"
#include "transmit/SerialBusy.h"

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

// Hamlib's dcd_type setting takes the names DcdTypeName gives, but for one that it spells in mixed case.
std::string HamlibDcdType(DcdType type) {
  if (type == DcdType::Parallel) return "Parallel";
  return std::string(DcdTypeName(type));
}

// Whether Hamlib reads the busy input itself, with rig_get_dcd: the rig's squelch, and the inputs it opens by a
// dcd_type and dcd_pathname of their own. The serial lines are read here, on a descriptor of the port that one part
// of this program holds.
bool HamlibReadsDcd(DcdType type) {
  return type == DcdType::Rig || type == DcdType::Cm108 || type == DcdType::Gpio || type == DcdType::GpioN ||
         type == DcdType::Parallel;
}

// What to do about a busy input that Hamlib cannot read, by its kind.
std::string_view DcdRemedy(DcdType type) {
  switch (type) {
    case DcdType::Gpio:
    case DcdType::GpioN:
      return "check the pin's number, and that the user who runs Keyquill is in the gpio group "
             "(sudo adduser $USER gpio, and log in again)";
    case DcdType::Cm108:
    case DcdType::Parallel:
      return "check the device's name, and that the user who runs Keyquill may open it (its group: ls -l the "
             "device; sudo adduser $USER GROUP, and log in again)";
    default: return "check that the rig is on and answers, and that rigctld runs where it is used";
  }
}

// The rig, opened once with Hamlib.
class HamlibRig final : public CatMorse {
 public:
  explicit HamlibRig(const PttSettings& settings, const BusyInputSettings& busy = {})
      : busy_(busy), settings_(settings) {
    CheckPttSettings(settings, settings::Origin::CommandLine());
    // A port that is a path must be a device: Hamlib would open anything else as well, and write to it.
    CheckPort(settings.rigPort, settings.type);
    if (settings.type != PttType::Gpio && settings.type != PttType::GpioN) CheckPort(settings.pttPort, settings.type);
    // Where only a line is keyed, Hamlib's dummy rig stands in for the radio.
    const rig_model_t model = settings.rigModel != 0 ? settings.rigModel : RIG_MODEL_DUMMY;
    rig_check_backend(model);  // loads the model's backend, without which Hamlib has no caps for it
    const rig_caps* caps = rig_get_caps(model);
    if (caps == nullptr) throw RigRefused("Hamlib knows no rig model " + std::to_string(model));
    caps_ = caps;
    if (busy.type == DcdType::Rig && caps->get_dcd == nullptr) {
      throw RigRefused("The busy input by RIG reads the rig's squelch through CAT, and Hamlib reads none from rig model " +
                       std::to_string(model) + " (" + caps->mfg_name + " " + caps->model_name +
                       "): wire the squelch to a serial line (--dcd-type CD, CTS or DSR) or take another input");
    }
    // Only a rig that says so reports its PTT; where a line keys it, what Hamlib reports is that line, keyed here.
    reportsPtt_ = settings.rigModel != 0 && settings.type == PttType::Rig && caps->get_ptt != nullptr;
    if (busy.type == DcdType::Rig && caps->rig_model == RIG_MODEL_NETRIGCTL) dcdReadInterval_ = kRigctldDcdReadInterval;
    // Without a port Hamlib would use its default one, a serial port or address nobody chose, and write to it.
    if (caps->port_type != RIG_PORT_NONE && settings.rigPort.empty()) {
      throw RigRefused("Rig model " + std::to_string(model) + " (" + caps->mfg_name + " " + caps->model_name +
                       ") talks through " + std::string(PortKind(caps->port_type)) + ", and no rig port is set");
    }
    rig_ = rig_init(model);
    if (rig_ == nullptr) throw RigRefused("Hamlib knows no rig model " + std::to_string(model));
    // Every reading of the squelch or of PTT asks the rig: a cached answer would hide another's keying.
    rig_set_cache_timeout_ms(rig_, HAMLIB_CACHE_ALL, 0);
    Set("timeout", kHamlibTimeout_ms);
    Set("retry", kHamlibRetries);
    if (!settings.rigPort.empty()) Set("rig_pathname", settings.rigPort);
    if (settings.serialSpeed > 0) Set("serial_speed", std::to_string(settings.serialSpeed));
    Set("ptt_type", HamlibPttType(settings.type));
    if (!settings.pttPort.empty()) Set("ptt_pathname", settings.pttPort);
    if (HamlibReadsDcd(busy.type)) {
      Set("dcd_type", HamlibDcdType(busy.type));
      if (!busy.port.empty()) Set("dcd_pathname", busy.port);
    }
  }

  ~HamlibRig() override {
    if (open_) rig_close(rig_);
    rig_cleanup(rig_);
  }
  HamlibRig(const HamlibRig&) = delete;
  HamlibRig& operator=(const HamlibRig&) = delete;

  void Open() {
    messages_.Clear();
    const int result = rig_open(rig_);
    if (result != RIG_OK) throw TransmitError(RigOpenFailure(settings_, *caps_, result, messages_.Reason(result)));
    open_ = true;
  }

  // Throws RigRefused, naming the model, where its backend cannot send Morse: before the rig is opened.
  void RequireKeyer() const {
    if (settings_.rigModel == 0)
      throw RigRefused("The rig's keyer (--key-line RIG) needs a rig model (--model ID): the rig whose keyer sends");
    if (caps_->send_morse == nullptr) {
      throw RigRefused("Hamlib cannot send Morse through rig model " + ModelName() +
                       ": key by DTR or RTS of a serial port, or by the tone");
    }
  }

  // The same for what the opened rig says: a keyer whose speed cannot be set, or, through rigctld, a rig there that
  // answers a word space (which keys nothing) that it cannot send Morse.
  void CheckOpenedKeyer() {
    if (!rig_has_set_level(rig_, RIG_LEVEL_KEYSPD)) {
      throw RigRefused("Hamlib cannot set the keyer's speed of rig model " + ModelName() +
                       ": key by DTR or RTS of a serial port, or by the tone");
    }
    if (!IsNetworked()) return;
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    const int result = rig_send_morse(rig_, RIG_VFO_CURR, " ");
    if (result == -RIG_ENAVAIL || result == -RIG_ENIMPL) {
      throw RigRefused("The rig behind rigctld at " + settings_.rigPort + " cannot send Morse (" +
                       messages_.Reason(result) + "): key by DTR or RTS of a serial port, or by the tone");
    }
    if (result != RIG_OK && result != -RIG_BUSBUSY)
      throw TransmitError("rigctld at " + settings_.rigPort + " would not take Morse: " + messages_.Reason(result));
  }

  void SetSpeed(int wpm) override {
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    value_t speed{};
    speed.i = wpm;
    const int result = rig_set_level(rig_, RIG_VFO_CURR, RIG_LEVEL_KEYSPD, speed);
    if (result != RIG_OK)
      throw TransmitError("the rig's keyer would not take " + std::to_string(wpm) + " wpm: " +
                          messages_.Reason(result));
  }

  // Hamlib has no busy answer of its own: a rig or a bus that cannot take the command yet is RIG_BUSBUSY, which
  // rigctld answers as "RPRT -14".
  Answer Send(std::string_view piece) override {
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    const std::string text(piece);
    const int result = rig_send_morse(rig_, RIG_VFO_CURR, text.c_str());
    if (result == -RIG_BUSBUSY) return Answer::Busy;
    if (result != RIG_OK)
      throw TransmitError("the rig's keyer would not take \"" + text + "\": " + messages_.Reason(result));
    return Answer::Taken;
  }

  void Stop() override {
    if (caps_->stop_morse == nullptr) return;  // the rig's buffer runs out by itself
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    [[maybe_unused]] const int result = rig_stop_morse(rig_, RIG_VFO_CURR);  // nothing more to do where it fails
  }

  // Throws TransmitError, naming the model and the remedy, where Hamlib cannot set the frequency or the RF power
  // asked for; through rigctld, where rigctld says that its rig cannot; and where the least power the rig can be
  // set to on its band is more than `lowest_power_share` of the power it is set to.
  void CheckSets(bool frequency, std::optional<double> lowest_power_share) {
    if (settings_.rigModel == 0) {
      throw TransmitError("the frequency and the RF power are set through CAT, and no rig model is given: key PTT "
                          "by RIG (--ptt-type RIG) or by the rig's keyer (--key-type RIG), with its --model");
    }
    if (frequency && caps_->set_freq == nullptr)
      throw TransmitError("Hamlib cannot set the frequency of rig model " + ModelName() + ": leave the hops out");
    if (!lowest_power_share) return;
    const std::string remedy = ": key by the tone (--key-type SOUND), whose level steps the sound does, or leave the "
                               "level steps out";
    // The transmission's power is read before it is stepped, to be set back after it.
    if (!rig_has_set_level(rig_, RIG_LEVEL_RFPOWER) || !rig_has_get_level(rig_, RIG_LEVEL_RFPOWER))
      throw TransmitError("Hamlib cannot set and read the RF power (RFPOWER) of rig model " + ModelName() + remedy);
    // NET rigctl takes every level: rigctld answers for its rig when the power is read, and set to what it was.
    if (IsNetworked()) {
      try {
        SetPower(Power());
      } catch (const TransmitError& refusal) {
        throw TransmitError("the rig behind rigctld at " + settings_.rigPort + " cannot set and read its RF power (" +
                            refusal.what() + ")" + remedy);
      }
    }
    CheckLeastPower(*lowest_power_share);
  }

  // Hamlib has a rig's least and most power for each band and mode it transmits on (its transmit ranges, in mW;
  // through rigctld, as rigctld says them): a step below the least would not be sent at the level asked. A rig that
  // does not say, or whose band and mode cannot be read, is taken at its word.
  void CheckLeastPower(double lowest_share) {
    freq_t frequency = 0;
    rmode_t mode = RIG_MODE_NONE;
    {
      const std::lock_guard lock(mutex_);
      messages_.Clear();
      pbwidth_t width = 0;
      if (rig_get_freq(rig_, RIG_VFO_CURR, &frequency) != RIG_OK ||
          rig_get_mode(rig_, RIG_VFO_CURR, &mode, &width) != RIG_OK)
        return;
    }
    const freq_range_t* range = rig_get_range(rig_->state.tx_range_list, frequency, mode);
    if (range == nullptr || range->low_power <= 0 || range->high_power <= 0) return;
    const double least = static_cast<double>(range->low_power) / range->high_power;
    const double power = Power();
    if (power <= 0 || power * lowest_share >= least * (1 - 1e-6)) return;
    char text[400];
    std::snprintf(text, sizeof text,
                  "the rig's RF power goes no lower than %g W of its %g W at %.3f MHz, and the step asks for %g W "
                  "(%g of the %g W it is set to): set the rig's power higher, step no lower than %.1f dB, or key by "
                  "the tone (--key-type SOUND), whose level steps the sound does",
                  range->low_power / 1000.0, range->high_power / 1000.0, frequency / 1e6,
                  power * lowest_share * range->high_power / 1000.0, lowest_share, power * range->high_power / 1000.0,
                  10 * std::log10(least / power));
    throw TransmitError(text);
  }

  void SetFrequency(std::int64_t frequency_hz) {
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    const int result = rig_set_freq(rig_, RIG_VFO_CURR, static_cast<freq_t>(frequency_hz));
    if (result != RIG_OK)
      throw TransmitError("the rig would not take the frequency " + std::to_string(frequency_hz) + " Hz: " +
                          messages_.Reason(result));
  }

  // RIG_LEVEL_RFPOWER: a share of the rig's most, 0 to 1.
  float Power() {
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    value_t power{};
    const int result = rig_get_level(rig_, RIG_VFO_CURR, RIG_LEVEL_RFPOWER, &power);
    if (result != RIG_OK) throw TransmitError("the rig's RF power cannot be read: " + messages_.Reason(result));
    return power.f;
  }

  void SetPower(float share) {
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    value_t power{};
    power.f = share;
    const int result = rig_set_level(rig_, RIG_VFO_CURR, RIG_LEVEL_RFPOWER, power);
    if (result != RIG_OK)
      throw TransmitError("the rig would not take the RF power " + std::to_string(share) + ": " +
                          messages_.Reason(result));
  }

  // PTT on a line of a port this program holds open, rather than through Hamlib, which opens its PTT port anew
  // at every keying: the busy input is read on the same descriptor.
  void KeyOnLine(KeyLine& port, ModemLine line) {
    pttLine_ = &port;
    pttLineName_ = line;
  }

  // Throws TransmitError with Hamlib's reason and what to do, said of keying when `keying` (a release the user did
  // not ask for, as on opening, is part of keying).
  void SetPtt(bool keyed, bool keying = false) {
    const std::lock_guard lock(mutex_);
    // Keyed here from the first try until a release is known to have been taken: none of it is another's keying.
    if (keyed) keyedHere_ = true;
    if (pttLine_ != nullptr) {
      pttLine_->Set(pttLineName_, keyed);
      if (!keyed) keyedHere_ = false;
      return;
    }
    messages_.Clear();
    const int result = rig_set_ptt(rig_, RIG_VFO_CURR, keyed ? RIG_PTT_ON : RIG_PTT_OFF);
    if (result != RIG_OK) {
      throw TransmitError(PttFailure(settings_, *caps_, result, messages_.Reason(result),
                                     keyed || keying ? "key" : "release"));
    }
    if (!keyed) keyedHere_ = false;
  }

  // The busy input as rig_get_dcd reads it; called from the watch's thread.
  BusySource::Reading ReadDcd() {
    const std::lock_guard lock(mutex_);
    messages_.Clear();
    dcd_t dcd = RIG_DCD_OFF;
    const int result = rig_get_dcd(rig_, RIG_VFO_CURR, &dcd);
    if (result != RIG_OK) {
      return {.state = ChannelState::Lost,
              .problem = "the busy input by " + std::string(DcdTypeName(busy_.type)) +
                         (busy_.port.empty() ? "" : " " + busy_.port) + " cannot be read (" +
                         messages_.Reason(result) + "): " + std::string(DcdRemedy(busy_.type))};
    }
    return {.state = dcd == RIG_DCD_ON ? ChannelState::Busy : ChannelState::Clear, .problem = {}};
  }

  bool ReportsPtt() const { return reportsPtt_; }
  std::chrono::milliseconds DcdReadInterval() const { return dcdReadInterval_; }

  // The rig's PTT as another program or the operator keyed it: Busy while keyed, Clear while this program holds it.
  BusySource::Reading ReadOthersPtt() {
    const std::lock_guard lock(mutex_);
    if (keyedHere_) return {.state = ChannelState::Clear, .problem = {}};
    messages_.Clear();
    ptt_t ptt = RIG_PTT_OFF;
    const int result = rig_get_ptt(rig_, RIG_VFO_CURR, &ptt);
    if (result != RIG_OK)
      return {.state = ChannelState::Lost, .problem = "the rig's PTT cannot be read: " + messages_.Reason(result)};
    return {.state = ptt != RIG_PTT_OFF ? ChannelState::Busy : ChannelState::Clear, .problem = {}};
  }

  // The descriptor Hamlib holds open for `port`, its PTT port keyed by a serial line or its serial rig port: the
  // busy input's lines are read on it rather than on a second open. -1 where Hamlib holds no such descriptor.
  int SerialDescriptorOf(const std::string& port) const {
    const auto same = [&](const hamlib_port_t& held) { return held.fd >= 0 && SameFile(held.pathname, port); };
    const rig_state& state = rig_->state;
    if ((state.pttport.type.ptt == RIG_PTT_SERIAL_RTS || state.pttport.type.ptt == RIG_PTT_SERIAL_DTR) &&
        same(state.pttport))
      return state.pttport.fd;
    if (state.rigport.type.rig == RIG_PORT_SERIAL && same(state.rigport)) return state.rigport.fd;
    return -1;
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

  bool IsNetworked() const {
    return caps_->port_type == RIG_PORT_NETWORK || caps_->port_type == RIG_PORT_UDP_NETWORK;
  }

  std::string ModelName() const {
    return std::to_string(caps_->rig_model) + " (" + caps_->mfg_name + " " + caps_->model_name + ")";
  }

  BusyInputSettings busy_;
  bool reportsPtt_ = false;
  std::chrono::milliseconds dcdReadInterval_ = kBusyReadInterval;
  std::mutex mutex_;  // Hamlib is called from the watch's thread too, one call at a time
  bool keyedHere_ = false;
  KeyLine* pttLine_ = nullptr;
  ModemLine pttLineName_ = ModemLine::Rts;
  HamlibMessages messages_;
  PttSettings settings_;
  const rig_caps* caps_ = nullptr;
  RIG* rig_ = nullptr;
  bool open_ = false;
};

std::int64_t FrequencyOf(std::string_view text) {
  std::int64_t frequency_hz = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frequency_hz);
  if (error != std::errc{} || end != text.data() + text.size() || frequency_hz <= 0)
    throw TransmitError("frequency takes a whole number of Hz above 0, not \"" + std::string(text) + "\"");
  return frequency_hz;
}

double PowerShareOf(std::string_view text) {
  double share = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), share);
  if (error != std::errc{} || end != text.data() + text.size() || !(share > 0 && share <= 1))
    throw TransmitError("power takes a share of the transmission's power above 0 and at most 1, not \"" +
                        std::string(text) + "\"");
  return share;
}

// The requests of one connection, answered in order.
class Service {
 public:
  Service(HamlibRig& rig, KeyLine* key_line, ModemLine line, bool rig_keyer, std::unique_ptr<BusySource> busy,
          int in, int out)
      : rig_(rig), in_(in), out_(out), busySource_(std::move(busy)) {
    if (key_line != nullptr) keys_.emplace(*key_line, line, [this](const std::string& answer) { Say(answer); });
    if (rig_keyer) rigKeyer_.emplace(rig, [this](const std::string& answer) { Say(answer); });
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
    if (rigKeyer_) rigKeyer_->Stop();
    busyWatch_.reset();
    pttWatch_.reset();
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
      } else if (request.starts_with(protocol::kMorse)) {
        if (!rigKeyer_) throw TransmitError("no rig keyer: keyquill-rig was started without --key-line RIG");
        rigKeyer_->Send(number, request.substr(std::min(request.size(), protocol::kMorse.size() + 1)));
        return;  // answered when the keying ends
      } else if (request == protocol::kWatch) {
        Watch(id + std::string(protocol::kOk));
        return;  // answered before the first change
      } else if (request == protocol::kStop) {
        if (keys_) keys_->Stop();
        if (rigKeyer_) rigKeyer_->Stop();
      } else if (request.starts_with(protocol::kFrequency)) {
        rig_.SetFrequency(FrequencyOf(request.substr(std::min(request.size(), protocol::kFrequency.size() + 1))));
      } else if (request.starts_with(protocol::kPower)) {
        SetPowerShare(PowerShareOf(request.substr(std::min(request.size(), protocol::kPower.size() + 1))));
      } else if (request.starts_with(protocol::kCan)) {
        const std::string_view asked = request.substr(std::min(request.size(), protocol::kCan.size() + 1));
        const std::size_t power = asked.find(protocol::kPower);
        rig_.CheckSets(asked.find(protocol::kFrequency) != std::string_view::npos,
                       power == std::string_view::npos
                           ? std::nullopt
                           : std::optional(PowerShareOf(asked.substr(std::min(asked.size(),
                                                                              power + protocol::kPower.size() + 1)))));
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

  // Says `answer`, then watches the busy input and the PTT others key, each change told unrequested; a second
  // request finds them watched.
  void Watch(const std::string& answer) {
    if (!busyWatch_ && !pttWatch_ && !busySource_ && !rig_.ReportsPtt()) {
      throw TransmitError("nothing to watch: keyquill-rig was started without --dcd-type, and the rig does not "
                          "report its PTT");
    }
    Say(answer);
    if (busyWatch_ || pttWatch_) return;
    const auto tell = [this](const BusyWatch::Change& change) {
      std::string line = "0 ";
      if (change.what == Watched::OthersPtt) {
        line += std::string(protocol::kPtt) + " ";
        line += change.state == ChannelState::Busy    ? protocol::kOn
                : change.state == ChannelState::Clear ? protocol::kOff
                                                      : protocol::kLost;
      } else {
        line += ChannelStateName(change.state);
      }
      if (change.state == ChannelState::Lost) line += " " + change.problem;
      Say(line);
    };
    if (busySource_) busyWatch_.emplace(std::move(busySource_), tell);
    if (rig_.ReportsPtt()) {
      pttWatch_.emplace(std::make_unique<PolledBusySource>([this] { return rig_.ReadOthersPtt(); }, kOthersPttReadInterval),
                        tell, Watched::OthersPtt);
    }
  }

  void Key(std::chrono::milliseconds hold) {
    state_ = State::Unknown;
    try {
      rig_.SetPtt(true);
    } catch (const TransmitError&) {
      // The rig may have taken the command all the same.
      try {
        rig_.SetPtt(false);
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
      rig_.SetPtt(false);
    } catch (const TransmitError&) {
      std::this_thread::sleep_for(kReleaseRetryPause);
      state_ = State::Unknown;
      rig_.SetPtt(false);
    }
    state_ = State::Released;
    SetPowerBackIfStepped();
  }

  void ReleaseAtEnd() {
    for (const auto giveUp = Clock::now() + kReleaseAtEndFor; state_ != State::Released && Clock::now() < giveUp;) {
      try {
        Release();
      } catch (const TransmitError&) {
        std::this_thread::sleep_for(kReleaseRetryPause);
      }
    }
    SetPowerBackIfStepped();
  }

  // A share of the transmission's power, read from the rig at the first step; 1 sets it back.
  void SetPowerShare(double share) {
    if (!transmissionPower_) transmissionPower_ = rig_.Power();
    rig_.SetPower(static_cast<float>(*transmissionPower_ * share));
    if (share == 1) transmissionPower_.reset();
  }

  // After PTT is released: a failure leaves the power to be set back at the next release, the transmitter having
  // been told of it by its own request to set it back.
  void SetPowerBackIfStepped() {
    if (!transmissionPower_) return;
    try {
      SetPowerShare(1);
    } catch (const TransmitError&) {
    }
  }

  // Called from the key line's thread too.
  void Say(const std::string& line) {
    const std::lock_guard lock(sayMutex_);
    const std::string text = line + "\n";
    // The other end may be gone (an answer it gave up on): nothing to do but to end when its input closes.
    [[maybe_unused]] const ssize_t written = write(out_, text.data(), text.size());
  }

  HamlibRig& rig_;
  int in_;
  int out_;
  State state_ = State::Released;
  // When PTT is to be released without a request: a keying's time is up, or a failed release is tried again.
  std::optional<Clock::time_point> expiry_;
  bool retrying_ = false;
  std::mutex sayMutex_;
  std::unique_ptr<BusySource> busySource_;  // until watched
  std::optional<BusyWatch> busyWatch_;
  std::optional<BusyWatch> pttWatch_;
  std::optional<float> transmissionPower_;  // while the power is stepped: the power to set back
  std::optional<KeyService> keys_;  // last, so that its keying ends before anything it answers through goes
  std::optional<RigKeyer> rigKeyer_;
};

// Throws RigRefused for a busy input the rig program does not read.
void CheckRigBusyInput(const BusyInputSettings& busy, const PttSettings& ptt) {
  if (busy.type == DcdType::Pipe)
    throw RigRefused("The busy input by PIPE is read by the program that started keyquill-rig, not by it");
  CheckBusyInputSettings(busy, ptt, settings::Origin::CommandLine());
  if (IsSerialLine(busy.type) || busy.type == DcdType::Cm108 || busy.type == DcdType::Parallel) {
    try {
      // Where such ports are listed, as for PTT on the same kind of port.
      CheckPort(busy.port, busy.type == DcdType::Cm108      ? PttType::Cm108
                           : busy.type == DcdType::Parallel ? PttType::Parallel
                                                            : PttType::Rts);
    } catch (const TransmitError& missing) {
      throw RigRefused("The busy input by " + std::string(DcdTypeName(busy.type)) + ": " + missing.what());
    }
  }
}

// The busy input's source, read once to make sure that it can be: a serial line on the descriptor one part of this
// program already holds for its port (the key line's, PTT's or Hamlib's rig port), else on an open of its own, locked
// and its outputs released as the key line's are; every other type through Hamlib. Throws RigRefused, naming the
// input and the remedy, for one that cannot be opened or read.
std::unique_ptr<BusySource> OpenBusyInput(const BusyInputSettings& busy, HamlibRig& rig, KeyLine* held_port,
                                          std::optional<KeyLine>& own_open) {
  const std::string named = "The busy input by " + std::string(DcdTypeName(busy.type)) +
                            (busy.port.empty() ? "" : " " + busy.port);
  std::unique_ptr<BusySource> source;
  if (IsSerialLine(busy.type)) {
    int fd = held_port != nullptr ? held_port->Descriptor() : rig.SerialDescriptorOf(busy.port);
    if (fd < 0) {
      try {
        fd = own_open.emplace(busy.port).Descriptor();
      } catch (const TransmitError& refusal) {
        throw RigRefused(named + ": " + refusal.what());
      }
    }
    source = SerialLineBusySource(fd, busy.type, busy.port);
  } else if (HamlibReadsDcd(busy.type)) {
    source = std::make_unique<PolledBusySource>([&rig] { return rig.ReadDcd(); }, rig.DcdReadInterval());
  } else {
    return nullptr;
  }
  // Read once here, so that an input that cannot be read refuses the start rather than making the channel lost.
  const std::vector<BusySource::Reading> first = source->Read(std::chrono::milliseconds(0));
  if (first.back().state == ChannelState::Lost) throw RigRefused(settings::Capitalized(first.back().problem));
  return source;  // the watch tells its first reading, whatever it is
}

void SayOnce(int out, std::string_view word, const std::string& text) {
  std::string line(word);
  if (!text.empty()) line += " " + text;
  line += "\n";
  [[maybe_unused]] const ssize_t written = write(out, line.data(), line.size());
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
             const std::optional<KeyLineSettings>& key, const BusyInputSettings& busy, bool rig_keyer) {
  std::optional<PortLocks> locks;
  std::optional<KeyLine> keyLine;
  std::optional<HamlibRig> rig;
  std::optional<KeyLine> busyLine;  // the busy input's own open, where no other part holds its port
  std::optional<KeyLine> pttLine;   // PTT's port where the busy input is a line of it too
  try {
    CheckRigBusyInput(busy, ptt);
  } catch (const TransmitError& refusal) {
    SayOnce(out, protocol::kRefused, std::string(protocol::kBusyInput) + " " + refusal.what());
    return 1;
  }
  try {
    // The settings first: a port that is to be locked as a device is one.
    // PTT on RTS or DTR of the cable whose other line keys or whose input is the busy input: one open of the port,
    // here, keys, reads and keys PTT; Hamlib, whose open of it would raise the key line (a stray key-down) and which
    // would open it again at every keying, is left without PTT.
    const bool pttOnKeyPort = PttOnTheKeyPort(ptt, key).has_value();
    const bool pttSharesBusyPort = IsSerialLine(busy.type) &&
                                   (ptt.type == PttType::Rts || ptt.type == PttType::Dtr) && !ptt.pttPort.empty() &&
                                   SameFile(ptt.pttPort, busy.port);
    const bool pttOnAPortHeldHere = pttOnKeyPort || pttSharesBusyPort;
    PttSettings hamlibPtt = ptt;
    if (pttOnAPortHeldHere) {
      hamlibPtt.type = PttType::None;
      hamlibPtt.pttPort.clear();
    }
    rig.emplace(hamlibPtt, busy);
    if (rig_keyer) rig->RequireKeyer();
    // The key line's port before any other, so that the lines its open raised go idle at once. Its open locks that
    // device as PortLocks locks one; a PTT port that is the same device is not locked again, which would wait on
    // itself.
    if (key) keyLine.emplace(key->port);
    std::vector<std::string> ports = KeyedPorts(ptt);
    // The rig's keyer talks through the rig port, whatever keys PTT.
    if (rig_keyer && IsDevicePath(ptt.rigPort) && std::ranges::find(ports, ptt.rigPort) == ports.end())
      ports.push_back(ptt.rigPort);
    if (key) {
      std::erase_if(ports, [&](const std::string& port) { return SameFile(port, key->port); });
    }
    if (pttOnAPortHeldHere) {
      KeyLine& line = keyLine && SameFile(keyLine->Port(), ptt.pttPort) ? *keyLine : pttLine.emplace(ptt.pttPort);
      rig->KeyOnLine(line, ptt.type == PttType::Rts ? ModemLine::Rts : ModemLine::Dtr);
      std::erase_if(ports, [&](const std::string& port) { return SameFile(port, ptt.pttPort); });
    }
    locks.emplace(lock_folder, ports);
  } catch (const TransmitError& refusal) {  // RigRefused, settings CheckPttSettings refuses, a port that is no device
    SayOnce(out, protocol::kRefused, refusal.what());
    return 1;
  }
  try {
    rig->Open();
    // A PTT left keyed by a program that died is cleared before anything else. Without PTT (the rig program only
    // watches the busy input) there is none, and Hamlib refuses the request.
    if (ptt.type != PttType::None) rig->SetPtt(false, /*keying=*/true);
    if (rig_keyer) rig->CheckOpenedKeyer();
  } catch (const RigRefused& refusal) {
    SayOnce(out, protocol::kRefused, refusal.what());
    return 1;
  } catch (const TransmitError& failure) {
    SayOnce(out, protocol::kFailed, failure.what());
    return 1;
  }
  std::unique_ptr<BusySource> busySource;
  try {
    KeyLine* heldPort = keyLine && SameFile(keyLine->Port(), busy.port) ? &*keyLine : pttLine ? &*pttLine : nullptr;
    busySource = OpenBusyInput(busy, *rig, heldPort, busyLine);
  } catch (const TransmitError& refusal) {
    SayOnce(out, protocol::kRefused, std::string(protocol::kBusyInput) + " " + refusal.what());
    return 1;
  }
  SayOnce(out, protocol::kReady, "");
  Service(*rig, keyLine ? &*keyLine : nullptr, key ? key->line : ModemLine::Dtr, rig_keyer, std::move(busySource), in,
          out)
      .Run();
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
