#pragma once

// What the transmitter and the rig program (keyquill-rig) say to each other over the socket that joins them, one
// line at a time. The rig program answers "ready", or one of the refusals and ends. Then every request carries a
// number that its answer repeats: "7 key 5300" (PTT on, for at most 5300 ms) and "8 release", answered "7 ok" or
// "7 error <reason>". "0 expired" tells that a keying outlived its time and PTT was released without a request.
// When the socket closes, the rig program releases PTT if it may be keyed, and ends.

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

}  // namespace transmit::protocol
