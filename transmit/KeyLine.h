#pragma once

#include <chrono>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>

#include "synthesis/Sound.h"

namespace transmit {

// The modem-control lines of a serial port that key a transmitter: a transistor on DTR or RTS pulls the rig's key
// jack (or its PTT) down while the line is asserted.
enum class ModemLine { Dtr, Rts };

std::string_view NameOf(ModemLine line);  // "DTR", "RTS"

// What became of a keying.
struct KeyingResult {
  enum class Ending { Sent, Stopped, Failed };
  Ending ending = Ending::Sent;
  std::string message;    // why it failed, naming the port
  bool realtime = false;  // whether the keying thread ran at real-time priority
};

// One open serial port, its DTR and RTS set by ioctl on the one descriptor: the key on one line and PTT on the other
// of the same cable is one open. Linux asserts both lines on every open of a serial port, so a keyer that left them
// would send a long dash at start-up: they are released as soon as the port is open, and HUPCL is kept, so that the
// kernel's close releases them however the program ends. The port is taken for this program alone (flock and
// TIOCEXCL) while the object lives; destruction releases both lines.
class KeyLine {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

  // Throws RigRefused, naming the port and the remedy, for a port that does not exist, may not be opened (the
  // dialout group), is not a serial port or is taken by another program; TransmitError for any other failure.
  explicit KeyLine(std::string port);
  ~KeyLine();
  KeyLine(const KeyLine&) = delete;
  KeyLine& operator=(const KeyLine&) = delete;

  const std::string& Port() const { return port_; }
  // The open port, for reading its input lines (a busy input on CD of the key's cable) without a second open.
  int Descriptor() const { return fd_; }

  // Asserts or releases a line at once: PTT. Throws TransmitError, naming the port, when the port is lost.
  void Set(ModemLine line, bool asserted);

  // Keys `line` from a sound's marks, key-down and key-up in turn: the first key-down at first_key_down_at (at once if that has passed), every
  // other mark its frames after that one later, each waited for with clock_nanosleep on an absolute instant, at
  // real-time priority (SCHED_FIFO) where RLIMIT_RTPRIO allows it, else quietly at the thread's own. Returns after
  // the last key-up; or, as soon as the key is up, when `stop` is requested (released from the thread that asks,
  // at once) or the port is lost (Failed, with a message). The key is up on every way out. Throws
  // std::invalid_argument for marks that are not down and up in turn in the order of their frames.
  KeyingResult Send(ModemLine line, std::span<const synthesis::KeyMark> marks, Clock::time_point first_key_down_at,
                    std::stop_token stop);

 private:
  // Sets a line's state; false, with errno, when the port is lost. Called with mutex_ held.
  bool Change(ModemLine line, bool asserted);

  std::string port_;
  int fd_ = -1;
  std::mutex mutex_;  // one line change at a time, and none after a stop
};

}  // namespace transmit
