#pragma once

// The busy input: whether the channel is in use, from the receiver's squelch or DCD (a serial line, a CM108 pin, a
// GPIO line, the rig's own squelch through CAT) or from another program (a software squelch, a modem) through a
// named pipe. Every kind is a BusySource; one BusyWatch per input reads it at least every 20 ms on a thread of its own
// and reports each change, so that nobody asks it.
//
// Hamlib's DCD types are read by keyquill-rig, the one process that talks to the rig and owns the serial port (PTT
// on RTS and busy on CD may share one cable): there the serial lines are TIOCMGET on CD, CTS or DSR, RIG is
// rig_get_dcd, and the rig keyed by someone else is rig_get_ptt; the rig program watches them with a BusyWatch of its
// own and sends each change to its program. PIPE needs no rig and is read here.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "settings/IniFile.h"
#include "settings/SettingsTable.h"

namespace transmit {

struct PttSettings;

// The kind of busy input, in the order of settings::kDcdTypeNames: none, the rig's squelch through CAT (RIG), a serial
// port's DSR, CTS or CD line, a CM108 sound interface's input pin, a GPIO pin (GPIO, or GPION when active low), a
// parallel port's line, a named pipe.
enum class DcdType { None, Rig, Dsr, Cts, Cd, Cm108, Gpio, GpioN, Parallel, Pipe };

std::string_view DcdTypeName(DcdType type);  // "NONE", "RIG", "DSR"...
// Takes a name that DcdTypeName gives, in any letter case; nothing for any other text.
std::optional<DcdType> ParseDcdType(std::string_view name);

struct BusyInputSettings {
  DcdType type = DcdType::None;
  std::string port;  // the device, pin or pipe; unused for NONE and RIG

  bool operator==(const BusyInputSettings&) const = default;
};

// DcdType and DcdPort from the "Keyquill" section; missing keys give none, as before there was a busy input. Throws
// TransmitError, naming the key, the value and the file, for a DcdType that is none of the types: a station its keeper
// meant to hear the channel is not silently made deaf.
BusyInputSettings ReadBusyInput(const settings::IniFile& ini);
// Writes DcdType and DcdPort, in one replace of the file; throws settings::WriteError as the file's writes do.
void WriteBusyInput(settings::IniFile& ini, const BusyInputSettings& busy);

// Throws TransmitError, naming the value as `origin` gave it, unless the busy input can be watched: RIG needs a rig
// model (`ptt`'s); every other type but NONE needs a port, a device path (a pin number for GPIO and GPION), never text
// that Hamlib would take for something else. Whether the port exists is found out when it is opened.
void CheckBusyInputSettings(const BusyInputSettings& busy, const PttSettings& ptt, const settings::Origin& origin);

// The channel as an input has it. Lost: the input cannot be read (a cable pulled, a writer gone); callers treat it as
// busy, so that nothing is keyed blind.
enum class ChannelState { Clear, Busy, Lost };

std::string_view ChannelStateName(ChannelState state);  // "clear", "busy", "lost"

// One kind of busy input. Read by one thread at a time, the BusyWatch's.
class BusySource {
 public:
  struct Reading {
    ChannelState state = ChannelState::Lost;
    std::string problem;  // while lost: why, naming the input and the remedy
  };

  virtual ~BusySource() = default;

  // Waits at most `timeout` for the input to change and says every state it has had since the last call, oldest
  // first, at least one: a busy moment shorter than a call is not lost. A lost input is tried again at later calls.
  virtual std::vector<Reading> Read(std::chrono::milliseconds timeout) = 0;
};

// The longest wait between two readings of an input.
inline constexpr std::chrono::milliseconds kBusyReadInterval{20};
// Through rigctld each reading is a network transaction that costs the rig program over a third of a millisecond of
// CPU: the rig's squelch is read there every kRigctldDcdReadInterval (an edge still told well within 150 ms, and a
// channel busy 100 ms before a keying seen before it), and the PTT others key, activity weighed against quiet times of
// a second or more, every kOthersPttReadInterval.
inline constexpr std::chrono::milliseconds kRigctldDcdReadInterval{70};
inline constexpr std::chrono::milliseconds kOthersPttReadInterval{100};

// An input that can only be asked, never waited on (a modem line, the rig's squelch or PTT through Hamlib): `read` is
// called every `interval`, and Read returns at the first change or at its timeout.
class PolledBusySource final : public BusySource {
 public:
  PolledBusySource(std::function<Reading()> read, std::chrono::milliseconds interval)
      : read_(std::move(read)), interval_(interval) {}

  std::vector<Reading> Read(std::chrono::milliseconds timeout) override;

 private:
  std::function<Reading()> read_;
  std::chrono::milliseconds interval_;
  std::optional<ChannelState> last_;  // nothing before the first reading, which is a change
  Reading lastReading_;
  std::chrono::steady_clock::time_point nextReading_{};
};

// What a change is of: the busy input, or the rig's PTT keyed by someone else (Busy while it is keyed).
enum class Watched { BusyInput, OthersPtt };

// Watches one input on a thread of its own and tells `observer` every change, from that thread, with the time it
// was read. The first reading is a change too. Not movable; the observer must not destroy the watch.
class BusyWatch {
 public:
  struct Change {
    Watched what = Watched::BusyInput;
    ChannelState state;
    std::chrono::system_clock::time_point at;
    std::string problem;  // when lost: why (said once per loss)
  };
  using Observer = std::function<void(const Change&)>;

  BusyWatch(std::unique_ptr<BusySource> source, Observer observer, Watched what = Watched::BusyInput);
  ~BusyWatch();
  BusyWatch(const BusyWatch&) = delete;
  BusyWatch& operator=(const BusyWatch&) = delete;

  // The last state read: Lost until the first reading.
  ChannelState State() const { return state_.load(); }

 private:
  void Watch(std::stop_token stop);

  std::unique_ptr<BusySource> source_;
  Observer observer_;
  Watched what_;
  std::atomic<ChannelState> state_{ChannelState::Lost};
  std::jthread thread_;
};

// PIPE: a named pipe that another program writes a line to at each change: "1" (or "O", open squelch) busy, "0" (or
// "Z", closed) clear; other lines are left out. Without a writer the input is lost; when the writer goes, the pipe is
// opened again for the next one.
class PipeBusySource final : public BusySource {
 public:
  // Throws TransmitError, naming the path and the remedy, for a path that is not a named pipe or cannot be opened.
  explicit PipeBusySource(std::string path);
  ~PipeBusySource() override;
  PipeBusySource(const PipeBusySource&) = delete;
  PipeBusySource& operator=(const PipeBusySource&) = delete;

  std::vector<Reading> Read(std::chrono::milliseconds timeout) override;

 private:
  // Opens the pipe, or says why it cannot be; never blocks, a writer or none.
  std::optional<std::string> Open();
  void Close();
  Reading Lost(std::string problem);

  std::string path_;
  int fd_ = -1;
  ChannelState state_ = ChannelState::Lost;
  std::string line_;  // a line not yet ended
};

}  // namespace transmit
