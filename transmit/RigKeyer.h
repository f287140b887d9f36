#pragma once

// The rig's own keyer, sent text through CAT (Hamlib's rig_send_morse): what both ends of the morse request
// (RigProtocol.h) agree on, and the rig program's side of it.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "transmit/KeyingThread.h"

namespace transmit {

// The characters CAT Morse is given: the letters in upper case, the digits, the space and / ? . , =. Hamlib's
// backends pass the text on to the rig as it is (Kenwood's and Elecraft's KY, Icom's 0x17, Yaesu's KY/KM), and these
// are what the rigs' keyers take alike; other punctuation and the prosigns differ from rig to rig, or are sent as
// other characters, so they are refused rather than left to a rig to garble. <BT> is sent as its twin "=".
bool IsCatMorseCharacter(char character);

// The text a sound's element string sends, for the rig's keyer. Throws TransmitError naming the characters (a
// prosign, punctuation) the rig's keyer is not given, and what to do.
std::string CatMorseText(std::string_view elements);

// The whole words per minute, by PARIS in the standard keying the rig's keyer uses, at or above the unit's: the
// rig's keyer is never slower than the sound's timeline, from which PTT's tail is counted.
int KeyerSpeed_wpm(int unit_ms);

// How long the rig's keyer takes for `text` at `wpm`, its closing letter gap included.
std::chrono::milliseconds KeyerDuration(std::string_view text, int wpm);

// The morse request's arguments: "<instant in nanoseconds> <wpm> <text>".
struct MorseRequest {
  std::chrono::steady_clock::time_point begin_at;
  int wpm;
  std::string text;
};
std::string FormatMorseRequest(const MorseRequest& request);
// Throws std::invalid_argument, naming what is wrong, for anything but what FormatMorseRequest writes: a speed
// outside 5 to 99 wpm, an empty text or a character CAT Morse is not given.
MorseRequest ParseMorseRequest(std::string_view text);

// The rig's keyer as Hamlib reaches it. Called from the keying's thread.
class CatMorse {
 public:
  enum class Answer { Taken, Busy };

  virtual ~CatMorse() = default;
  // rig_set_level(RIG_LEVEL_KEYSPD); throws TransmitError with Hamlib's reason.
  virtual void SetSpeed(int wpm) = 0;
  // rig_send_morse of one piece: Busy where the rig cannot take it yet (RIG_BUSBUSY); throws TransmitError otherwise.
  virtual Answer Send(std::string_view piece) = 0;
  // rig_stop_morse where the backend has it; nothing otherwise.
  virtual void Stop() = 0;
};

// The rig's keyer's part of the rig program: its morse and stop requests, each keying on a thread of its own so that
// the program goes on answering (PTT, the busy input) meanwhile.
class RigKeyer {
 public:
  // `say` writes one answer line; it is called from the keying thread, so it must be safe to call from two.
  RigKeyer(CatMorse& cat, std::function<void(const std::string&)> say) : cat_(cat), say_(std::move(say)) {}
  RigKeyer(const RigKeyer&) = delete;
  RigKeyer& operator=(const RigKeyer&) = delete;

  // Starts keying a morse request's arguments, answered "<number> ok" or "<number> error <reason>" when it ends.
  // Throws TransmitError, for the caller to answer at once, when it cannot start.
  void Send(unsigned long number, std::string_view arguments);
  // Ends the keying under way, answered "error stopped", without waiting: a rig that stopped answering holds the
  // keying's thread, never the requests.
  void Stop();

  // At most this many characters a call: two pieces, the one the rig sends and the next, stay well inside the CW
  // buffers that Hamlib's backends fill (Kenwood's KY takes 24 characters a command, Icom's 30).
  static constexpr std::size_t kPieceCharacters = 8;

 private:
  void Key(unsigned long number, const MorseRequest& request, std::stop_token stop);

  CatMorse& cat_;
  std::function<void(const std::string&)> say_;
  // Last, so that it ends before what it uses; a Hamlib call under way is waited for.
  KeyingThread keying_;
};

}  // namespace transmit
