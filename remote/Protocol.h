#pragma once

// What contest and logging programs (Tlf, CQRLog and others) say to a keyer daemon over UDP, port 6789 by custom,
// one request a datagram, and what Keyquill does with each. The protocol is cwdaemon's (Debian's 0.10.2, read from
// its manual, its README and its source, and run with `cwdaemon -n -d null -x n` to see the replies); where
// Keyquill differs, the difference and its reason are said below, marked "Keyquill:".
//
// A datagram
//   Up to 256 bytes. The daemon reads 256 and silently drops the rest of a longer one. Keyquill: a longer datagram
//   is refused whole, with a line in the log; keying the first 256 bytes of a message would send another message.
//   A datagram ends at its first NUL, and then loses the CRs and LFs it ends with (older loggers send "text\r\n";
//   Tlf sends every request with its NUL); a datagram left empty is nothing to do. The daemon strips CR and LF only
//   from the very end, so "text\n\0" keys a newline; Keyquill strips them either way.
//   A datagram that starts with ESC (27) is one escape request; any other is a text. There is no reply to a
//   request except the three below, and none to a request refused or ignored.
//   Keyquill: a datagram that is not UTF-8 is refused, naming the first byte that is not; the daemon hands bytes
//   above 127 to its Morse library as they are, and 0xFF ended the daemon.
//
// A text
//   Keyed at the current speed, in the keying the station is set up for, with every character the station's window
//   would skip (no Morse in its character set, synthesis/MorseEncoder.h) left out and logged; a space is a word gap.
//   In the text:
//   - a run of '+' and '-' changes the speed by 2 wpm for each, from the next character on and for every text
//     after it: the run is added up and the sum kept within 4 to 60 wpm ("++cq--" is cq at 4 wpm more, then back);
//   - '^' asks for the reply "<the text before the '^'>\r\n" once the last element of the text has been keyed
//     (the daemon sends it as soon as its last key-up has gone out). Whatever follows the first '^' (a second '^'
//     too) is neither keyed nor replied: "abc^def" keys abc and replies "abc\r\n". The reply carries the text as it
//     came, '+', '-' and skipped characters included;
//   - '*' is AR, as the daemon sends it. Keyquill: it keys the prosign <AR> where the station sends prosigns, and
//     is skipped where it does not. The daemon's reply shows a '*' as '+'; Keyquill's reply is the text as it came;
//   - '~' lengthens the next letter gap by two dots in the daemon. Keyquill: the encoder has no such gap; '~' is a
//     character with no Morse, skipped.
//   A text that arrives while another is keyed waits behind it. Keyquill: every text is one job in the
//   transmitter's queue, keyed back to back with the others in one keying of PTT. The queue holds at most
//   kQueueBound of Morse: a text that would make it longer is refused (logged, no reply), so a flood costs no
//   memory. The daemon queues 4000 bytes of text and drops the rest unsaid.
//   Keyquill: every text with '^' gets its reply. The daemon holds one reply at a time and a later '^' replaces
//   an earlier one still waiting; it sends the reply when its tone queue runs low, and after a text at 4 wpm, or
//   texts sent in quick succession, that moment never came and the reply was lost; a '~' just before the '^' loses
//   the reply too, and a reply of 254 bytes or more ended the daemon (a buffer overflow).
//   Keyquill: a text with no character that sounds is answered at once and keys nothing.
//
// Escape requests: ESC, a letter or digit, then the value if there is one, as decimal text that strtol takes
// whole: blanks before it and a sign are allowed, nothing after it ("\x1b2 30" and "\x1b2+30" set 30 wpm,
// "\x1b230 " and "\x1b2" are ignored). A value missing, malformed or out of range: the request is ignored (the
// daemon) and, in Keyquill, logged with its reason.
//   ESC 0         reset: speed, tone, weight, volume, PTT delay and word mode go back to their start-up values and
//                 what is queued or being keyed is dropped, a reply waiting included (none is sent, as the daemon
//                 does). The next text is keyed as ever. Keyquill's start-up values are the station's own speed
//                 and tone (the window's Speed and Tone, the beacon's --unit and --tone); the daemon's are its
//                 command line's. The daemon reopens its sound output on a reset: with its null device the next
//                 text was keyed 0.9 s late, and keying a serial port, Debian 12's daemon was found to key nothing
//                 more after one (loggers send a reset when they start).
//   ESC 2 <wpm>   speed, 4 to 60 wpm (a unit of 1200/wpm ms).
//   ESC 3 <hz>    tone, 1 to 4000 Hz; 0 turns the sidetone off (the key line and the rig's keyer still key).
//   ESC 4         abort: the text being keyed stops and the queue empties; a reply waiting is answered at once
//                 with "break\r\n" instead. Ignored in word mode. Keyquill: "break\r\n" goes once to each sender
//                 with a reply waiting, and the transmitter is released when the key is up.
//   ESC 5         end the daemon. Keyquill: refused and logged: a sender on the network must not end the program.
//   ESC 6         word mode: abort requests are ignored from now on, until a reset.
//   ESC 7 <n>     weight, -50 to 50 (0: a dot as long as the gap after it).
//   ESC 8 <name>  the keying device. Keyquill: refused and logged: a sender on the network never names a file
//                 to open.
//   ESC 9 <port>  obsolete in the daemon, which ignores it; Keyquill too, with a line in the log.
//   ESC a <0|1>   PTT on or off by hand (any number but 0 is on). Keyquill: taken and logged, and PTT stays keyed
//                 only while something is sent: the transmitter is keyed only to send and is never left keyed
//                 by a logger that forgot the "off". The hang time holds PTT between back-to-back texts.
//   ESC b <0|1>   SSB audio from microphone or sound card, ESC e <n> band switch output: parallel-port pins
//                 Keyquill has no use for; refused and logged (the daemon ignores them on a serial port).
//   ESC c <s>     tune: key down for s seconds, 1 to kLongestTune_s; 0 does nothing; more, or less than 0, is
//                 ignored. Keyquill: queued like a text; the daemon drops what it has queued and tunes at once.
//   ESC d <ms>    PTT delay, the time from PTT on to the first element: 0 to 50 ms, more is taken as 50, less than
//                 0 is ignored. Keyquill: the station's own PTT lead is the least delay used, so that a logger
//                 cannot shorten the wait its rig's relay needs.
//   ESC f <c>     the sound system. Keyquill: refused and logged, like the device.
//   ESC g <pct>   volume, 0 to 100 percent of the station's own.
//   ESC h <text>  the next text's reply: once the next text has been keyed, the reply is "h<text>\r\n" (the
//                 request after its ESC, CR LF added). Only that text: one ESC h, one reply. A '^' in that text
//                 replaces it, as in the daemon.
//   Any other     ignored by the daemon; Keyquill also logs it.
//
// Keyquill: the listener binds 127.0.0.1 unless it is given another address, so that only programs on this
// machine key the station (the daemon listens on every address, and anyone who can reach the port keys the
// transmitter). Its first element has the station's shaped edges, as every transmission does (the daemon's first
// element starts with a click).

#include <chrono>
#include <cstddef>
#include <string_view>

namespace remote::protocol {

inline constexpr unsigned kDefaultPort = 6789;
inline constexpr std::size_t kLongestDatagram_bytes = 256;

inline constexpr char kEscape = '\x1b';
inline constexpr std::string_view kReplyEnd = "\r\n";
inline constexpr std::string_view kAbortReply = "break\r\n";

inline constexpr int kSlowest_wpm = 4;
inline constexpr int kFastest_wpm = 60;
inline constexpr int kSpeedStep_wpm = 2;  // one '+' or '-' in a text
inline constexpr int kHighestTone_hz = 4000;
inline constexpr int kLightestWeight = -50;
inline constexpr int kHeaviestWeight = 50;
inline constexpr int kLongestPttDelay_ms = 50;
inline constexpr int kLoudest_percent = 100;
inline constexpr int kLongestTune_s = 10;

// The most Morse the queue holds, a text being keyed included.
inline constexpr std::chrono::seconds kQueueBound{120};

}  // namespace remote::protocol
