#pragma once

// A logger's datagram read as one request for the keyer (remote/Protocol.h says what each does). Plain C++: no
// sockets, no state; the keyer (remote/Keyer.h) applies what comes out.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "synthesis/MorseEncoder.h"

namespace remote {

// A stretch of a text keyed at one speed.
struct TextPart {
  int speed_change_wpm = 0;  // the run of '+' and '-' before it, added up; kept within range by the keyer
  std::string keyed;         // the characters that sound, one byte each as the encoder reads them

  bool operator==(const TextPart&) const = default;
};

// A text to key.
struct KeyText {
  std::vector<TextPart> parts;  // at least one
  std::string as_sent;          // the text as it came, up to its '^': for the log, and the reply
  bool reply = false;           // a '^' asks for as_sent back once the text has been keyed
  std::string skipped;          // the characters left out, each named once ("~ ä"); empty when all sound

  bool operator==(const KeyText&) const = default;
};

struct Reset {
  bool operator==(const Reset&) const = default;
};
struct Abort {
  bool operator==(const Abort&) const = default;
};
struct WordMode {
  bool operator==(const WordMode&) const = default;
};
struct SetSpeed {
  int wpm;
  bool operator==(const SetSpeed&) const = default;
};
struct SetTone {
  int tone_hz;  // 0: no sidetone
  bool operator==(const SetTone&) const = default;
};
struct SetWeight {
  int weight;
  bool operator==(const SetWeight&) const = default;
};
struct SetPtt {
  bool on;
  bool operator==(const SetPtt&) const = default;
};
struct Tune {
  std::chrono::seconds duration;  // 1 s to kLongestTune_s
  bool operator==(const Tune&) const = default;
};
struct SetPttDelay {
  int delay_ms;
  bool operator==(const SetPttDelay&) const = default;
};
struct SetVolume {
  int percent;
  bool operator==(const SetVolume&) const = default;
};
// ESC h: the reply for the next text, CR LF not yet added ("hcat").
struct ArmReply {
  std::string reply;
  bool operator==(const ArmReply&) const = default;
};
// Nothing to do, and nothing worth a line: an empty datagram, a tune of 0 seconds.
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
// Not done, and why, in one line for the log: a value out of range, a request a remote sender may not make.
struct Refused {
  std::string reason;
  bool operator==(const Refused&) const = default;
};

using Request = std::variant<KeyText, Reset, Abort, WordMode, SetSpeed, SetTone, SetWeight, SetPtt, Tune, SetPttDelay,
                             SetVolume, ArmReply, Nothing, Refused>;

// The request one datagram makes; texts are read with the station's character set, as its window reads them.
Request ParseDatagram(std::string_view datagram, synthesis::CharacterSet set);

// Bytes from the network made fit for a log line: printable ASCII as it is, every other byte as \xNN.
std::string Printable(std::string_view bytes);
// The same in double quotes.
std::string Quoted(std::string_view bytes);

}  // namespace remote
