#include "transmit/Ptt.h"

#include <hamlib/rig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

namespace transmit {
namespace {

// A failed release is tried again after this pause: long enough for a rig that dropped one command to take the
// next.
constexpr std::chrono::milliseconds kReleaseRetryPause{200};

// Hamlib's ptt_type setting takes the names PttTypeName gives, but for two that it spells in mixed case.
std::string HamlibPttType(PttType type) {
  if (type == PttType::None) return "None";
  if (type == PttType::Parallel) return "Parallel";
  return std::string(PttTypeName(type));
}

// Hamlib reports through a debug channel that writes to standard error by default. Its warnings and errors are
// collected here instead, while one Hamlib call sequence runs, to give the reason for a failure; nothing reaches
// standard error.
class HamlibMessages {
 public:
  // Holds Hamlib for this thread until destroyed and collects what it says meanwhile.
  HamlibMessages() : hold_(useMutex) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
      rig_set_debug(RIG_DEBUG_WARN);
      rig_set_debug_callback(&HamlibMessages::Collect, nullptr);
    });
    const std::lock_guard lock(messagesMutex);
    errors.clear();
    warnings.clear();
  }

  // Hamlib's words for `code`, with the first error (or else warning) it reported on the way for the detail.
  std::string Reason(int code) const {
    std::string reason = rigerror2(code);
    reason.erase(std::find_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }),
                 reason.end());
    const std::lock_guard lock(messagesMutex);
    const std::vector<std::string>& detail = errors.empty() ? warnings : errors;
    if (!detail.empty()) reason += " (" + detail.front() + ")";
    return reason;
  }

 private:
  static int Collect(enum rig_debug_level_e level, rig_ptr_t, const char* format, va_list arguments) {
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
    const std::lock_guard lock(messagesMutex);
    std::vector<std::string>& list = level <= RIG_DEBUG_ERR ? errors : warnings;
    if (list.size() < 8) list.emplace_back(line);
    return 0;
  }

  static inline std::mutex useMutex;
  static inline std::mutex messagesMutex;
  static inline std::vector<std::string> errors;
  static inline std::vector<std::string> warnings;
  std::unique_lock<std::mutex> hold_;
};

// A port that is a path must be a device: Hamlib would open anything else as well, and write to it.
void CheckDevice(const std::string& path) {
  if (path.empty() || path.front() != '/') return;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw TransmitError(path + ": no such device");
  if (!S_ISCHR(status.st_mode)) throw TransmitError(path + " is not a device");
}

class HamlibPtt final : public Ptt {
 public:
  explicit HamlibPtt(PttSettings settings) : settings_(std::move(settings)) {}
  ~HamlibPtt() override { Close(); }

  void Key() override {
    const HamlibMessages messages;
    Open(messages, "keyed");
    const int result = rig_set_ptt(rig_, RIG_VFO_CURR, RIG_PTT_ON);
    if (result != RIG_OK) {
      // The rig may have taken the command all the same.
      rig_set_ptt(rig_, RIG_VFO_CURR, RIG_PTT_OFF);
      const std::string reason = messages.Reason(result);
      Close();
      throw TransmitError("PTT could not be keyed: " + reason);
    }
  }

  void Release() override {
    const HamlibMessages messages;
    // After a failed release the rig is opened afresh: it may have gone away and come back.
    if (rig_ == nullptr) Open(messages, "released");
    const int result = rig_set_ptt(rig_, RIG_VFO_CURR, RIG_PTT_OFF);
    const std::string reason = result == RIG_OK ? std::string() : messages.Reason(result);
    Close();
    if (result != RIG_OK) throw TransmitError("PTT could not be released: " + reason);
  }

 private:
  void Open(const HamlibMessages& messages, const std::string& doing) {
    const auto fail = [&](const std::string& reason) { throw TransmitError("PTT could not be " + doing + ": " + reason); };
    try {
      CheckPttSettings(settings_);
      CheckDevice(settings_.rigPort);
      if (settings_.type != PttType::Gpio && settings_.type != PttType::GpioN) CheckDevice(settings_.pttPort);
    } catch (const TransmitError& error) {
      fail(error.what());
    }
    // Where only a line is keyed, Hamlib's dummy rig stands in for the radio.
    const int model = settings_.rigModel != 0 ? settings_.rigModel : RIG_MODEL_DUMMY;
    rig_ = rig_init(model);
    if (rig_ == nullptr) fail("Hamlib knows no rig model " + std::to_string(model));
    const auto set = [&](const char* name, const std::string& value) {
      const int result = rig_set_conf(rig_, rig_token_lookup(rig_, name), value.c_str());
      if (result != RIG_OK) {
        const std::string reason = messages.Reason(result);
        Close();
        fail("Hamlib refused " + std::string(name) + " " + value + ": " + reason);
      }
    };
    if (!settings_.rigPort.empty()) set("rig_pathname", settings_.rigPort);
    if (settings_.serialSpeed > 0) set("serial_speed", std::to_string(settings_.serialSpeed));
    set("ptt_type", HamlibPttType(settings_.type));
    if (!settings_.pttPort.empty()) set("ptt_pathname", settings_.pttPort);
    const int result = rig_open(rig_);
    if (result != RIG_OK) {
      const std::string reason = messages.Reason(result);
      rig_cleanup(rig_);
      rig_ = nullptr;
      fail(reason);
    }
  }

  void Close() noexcept {
    if (rig_ == nullptr) return;
    // rig_close fails only for a rig that was not open, after which rig_cleanup is all there is to do.
    rig_close(rig_);
    rig_cleanup(rig_);
    rig_ = nullptr;
  }

  PttSettings settings_;
  RIG* rig_ = nullptr;
};

int CollectRigModel(const rig_caps* caps, rig_ptr_t data) {
  static_cast<std::vector<RigModel>*>(data)->push_back(
      RigModel{static_cast<int>(caps->rig_model), caps->mfg_name, caps->model_name});
  return 1;  // go on
}

}  // namespace

KeyedPtt::KeyedPtt(Ptt& ptt) : ptt_(ptt) { ptt_.Key(); }

KeyedPtt::~KeyedPtt() {
  if (!keyed_) return;
  try {
    Release();
  } catch (const std::exception&) {
    // Already leaving by an exception, which says what went wrong first.
  }
}

void KeyedPtt::Release() {
  keyed_ = false;
  try {
    ptt_.Release();
  } catch (const TransmitError&) {
    std::this_thread::sleep_for(kReleaseRetryPause);
    ptt_.Release();
  }
}

std::unique_ptr<Ptt> MakePtt(const PttSettings& ptt) {
  if (ptt.type == PttType::None) return std::make_unique<NoPtt>();
  CheckPttSettings(ptt);
  return std::make_unique<HamlibPtt>(ptt);
}

void TestPtt(const PttSettings& ptt, std::chrono::milliseconds hold) {
  const std::unique_ptr<Ptt> transmitter = MakePtt(ptt);
  KeyedPtt keyed(*transmitter);
  std::this_thread::sleep_for(hold);
  keyed.Release();
}

std::vector<RigModel> ListRigModels() {
  std::vector<RigModel> models;
  {
    const HamlibMessages messages;
    rig_load_all_backends();
    rig_list_foreach(CollectRigModel, &models);
  }
  std::ranges::sort(models, [](const RigModel& a, const RigModel& b) {
    return std::tie(a.maker, a.model, a.number) < std::tie(b.maker, b.model, b.number);
  });
  return models;
}

}  // namespace transmit
