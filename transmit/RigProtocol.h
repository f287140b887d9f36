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
//
// A rig program started with the rig's own keyer (--key-line RIG) refuses, naming the model, a rig whose Hamlib
// backend cannot send Morse or set its keyer's speed, and through rigctld a rig there that answers a word space (which
// keys nothing) that it cannot send Morse. It then keys text: "12 morse 81234567890123 22 CQ DE DL0ABC" is the
// instant of the first key-down in nanoseconds of CLOCK_MONOTONIC, the speed in words per minute, and the characters
// CAT Morse takes (RigKeyer.h). The speed is set at once (RIG_LEVEL_KEYSPD); from the instant on, the text goes to the
// rig a few characters a call, one piece ahead of its keyer, a busy answer (RIG_BUSBUSY, rigctld's "RPRT -14") given
// the same piece again. It is answered once the rig is reckoned to have sent the text at that speed (PARIS): "12 ok",
// or "12 error <reason>" (characters it does not take, a rig that refuses or stays busy, a keying already under way,
// no rig keyer, or "stopped"). "13 stop" ends the keying, with rig_stop_morse where the backend has it (the rig's
// buffer otherwise runs out by itself), answered "13 ok" at once: a rig that stopped answering holds the keying, never
// the requests.
//
// A rig program started with a busy input (--dcd-type TYPE, and --dcd-file PORT for every type but RIG: the types and
// ports of BusyInput.h but PIPE, which the program reads itself) opens and reads it as it opens the rig; one that
// cannot is refused, "refused busy-input <reason>", the reason naming the input and the remedy. "11 watch" is answered "11 ok", or "11 error
// <reason>" when there is nothing to watch (no busy input, and a rig that does not report its PTT). From then on the
// rig program sends a line of its own at every change, the first of each at once: "0 busy", "0 clear", or "0 lost
// <reason>" while the input cannot be read (it is tried again until it can); and where the rig, or rigctld, reports
// its PTT and it is keyed by someone else (not by this rig program), "0 ptt on" and "0 ptt off", or "0 ptt lost
// <reason>". The state is read at least every 20 ms.
//
// The rig itself is set through CAT (Hamlib's rig_set_freq and rig_set_level on the current VFO). "14 frequency
// 14100000" sets the frequency in Hz; "15 power 0.1" sets the RF power (RIG_LEVEL_RFPOWER) to that share, above 0 and
// at most 1, of the transmission's power: the power the rig was set to when the first power request came since the
// rig program started or the power was last set back. The power is set back to it by "power 1", by every release of
// PTT (asked for or expired) and when the socket closes, so that a programme's power steps never outlast its
// transmission. Each is answered "14 ok" or "14 error <reason>", also meanwhile a keying (send, morse) is on.
// "16 can frequency power" (either word or both) asks before anything is keyed whether the rig can: answered "16 ok",
// or "16 error <reason>" naming the model and what it cannot set. Where the rig is reached through rigctld, whose
// Hamlib model takes every level, rigctld answers for its rig: its RF power is read, and set to what it was. A rig
// model of 0 (a dummy rig standing in for a radio that only a line keys) can set nothing.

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
inline constexpr std::string_view kMorse = "morse";
inline constexpr std::string_view kRigKeyer = "RIG";  // the value of --key-line for the rig's own keyer
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kBusyInput = "busy-input";  // after "refused": the busy input's refusal
inline constexpr std::string_view kWatch = "watch";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kClear = "clear";
inline constexpr std::string_view kLost = "lost";
inline constexpr std::string_view kPtt = "ptt";  // "ptt on", "ptt off", "ptt lost <reason>"
inline constexpr std::string_view kOn = "on";
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kFrequency = "frequency";
inline constexpr std::string_view kPower = "power";
// "can frequency", "can power 0.001", "can frequency power 0.001": the power with the lowest share of the
// transmission's power a step will ask for.
inline constexpr std::string_view kCan = "can";

}  // namespace transmit::protocol
