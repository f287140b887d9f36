#pragma once

// What the transmitter and the rig program (keyquill-rig) say to each other over the socket that joins them, one
// line at a time. The rig program answers "ready", or one of the refusals and ends. Then every request carries a
// number that its answer repeats: "7 key 5300" (PTT on, for at most 5300 ms) and "8 release", answered "7 ok" or
// "7 error <reason>". "0 expired" tells that a keying outlived its time and PTT was released without a request.
// When the socket closes, the rig program releases PTT if it may be keyed, and ends.
//
// A rig program started with a key line (--key-line DTR|RTS --key-file PORT) keys it from a sound's marks sent ahead
// of time: "9 send 81234567890123 5292 7718 10143 ..." is the instant of the first key-down in nanoseconds of
// CLOCK_MONOTONIC (one clock for every process of the machine), then the marks' frames at 44100 a second, key-down
// and key-up in turn, ending with a key-up. It is answered once the last key-up is done: "9 ok", or "9 error
// <reason>" (a port lost mid-message, marks that would leave the key down, a keying already under way, no key
// line, or "stopped"). Other requests are answered meanwhile. "10 stop" puts the key up at once and ends the
// keying (its send answered "9 error stopped" first), answered "10 ok" also when nothing was keyed. When the socket
// closes, the key goes up before PTT is released.

#include <string_view>

namespace transmit::protocol {

inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kRefused = "refused";  // the settings, or another program holding the rig
inline constexpr std::string_view kFailed = "failed";    // the rig did not answer; another try may find it
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kRelease = "release";
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kSend = "send";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kStopped = "stopped";

}  // namespace transmit::protocol
