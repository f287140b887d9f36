#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "synthesis/MorseEncoder.h"

namespace synthesis {

// A beacon programme: what one transmission sends, part after part, written by hand in a file or in one settings
// value. The written form, one part a line or parts separated by ";" (blank parts and lines that begin with "#"
// are skipped; the words of a part are separated by spaces; keywords and units in any case):
//
//   text WORDS            the words, at the speed in force
//   speed N wpm | N ms    the speed of the text after it: N words a minute (1200 / N ms a unit, the fraction
//                         dropped) or N ms a unit; 20 to 240 ms
//   carrier LENGTH        key down, a steady tone, for LENGTH: "25 s", "1000 ms", "2 min" (a unit attached or
//                         apart); at most an hour
//   pause LENGTH          key up for LENGTH; at most an hour
//   level N dB            the tone's level from here on, N dB below full: 0 to -60 ("level -10 dB")
//   utc                   the UTC time HHMM at which the transmission is planned to start
//   file PATH LENGTH AGE FALLBACK
//                         the first line of the regular file PATH (absolute), what of it sounds, cut to LENGTH
//                         characters (1 to 40); FALLBACK (to the end of the part, at most LENGTH) instead when
//                         the file is missing, empty or older than AGE ("10 min"); a pipe or a device is refused
//   hop FREQUENCY         the rig's frequency from here on, for a rig keyed through CAT: "14.100 MHz",
//                         "144430 kHz", "7030000 Hz"
//   message               the parts after it are the next message of a rotation
//
// Text and fields in a row are sent as one text, a word space between each and the next. A programme of several
// messages sends one of them each transmission, in turn (MessageForSlot).

// The longest carrier or pause a programme may hold, and the longest field.
inline constexpr std::int64_t kLongestCarrier_ms = 3'600'000;
inline constexpr std::int32_t kLongestField = 40;
// A programme's written form, as a file or a settings value, is read to at most this many bytes.
inline constexpr std::size_t kLongestWrittenProgramme = 64 * 1024;
inline constexpr std::int32_t kFastestUnit_ms = 20;
inline constexpr std::int32_t kSlowestUnit_ms = 240;
inline constexpr double kLowestLevel_dB = -60;

struct TextPart {
  std::string text;
  bool operator==(const TextPart&) const = default;
};
struct SpeedPart {
  std::int32_t unit_ms;
  bool operator==(const SpeedPart&) const = default;
};
struct CarrierPart {
  std::int64_t duration_ms;
  bool operator==(const CarrierPart&) const = default;
};
struct PausePart {
  std::int64_t duration_ms;
  bool operator==(const PausePart&) const = default;
};
struct LevelPart {
  double level_dB;  // 0 full, negative below it
  bool operator==(const LevelPart&) const = default;
};
struct UtcField {
  bool operator==(const UtcField&) const = default;
};
struct FileField {
  std::string path;
  std::int32_t length;
  std::int64_t max_age_ms;
  std::string fallback;
  bool operator==(const FileField&) const = default;
};
struct BandHop {
  std::int64_t frequency_hz;
  bool operator==(const BandHop&) const = default;
};

using Part = std::variant<TextPart, SpeedPart, CarrierPart, PausePart, LevelPart, UtcField, FileField, BandHop>;

struct Message {
  std::vector<Part> parts;
  bool operator==(const Message&) const = default;
};

struct Programme {
  std::vector<Message> messages;  // at least one
  bool operator==(const Programme&) const = default;
};

// A programme that cannot be sent, said in one line that names the part and the remedy.
class ProgrammeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The programme that `written` describes. Throws ProgrammeError naming the part ("part 3, \"carrier 2 h\": ...").
Programme ParseProgramme(std::string_view written);

// The written form of `programme`, one part a line, that ParseProgramme reads back as the same programme.
std::string WrittenForm(const Programme& programme);

// The message that the transmission of schedule slot `slot_number` sends: the slots take the messages in turn, so
// that a restart keeps the turn of the clock.
const Message& MessageForSlot(const Programme& programme, std::int64_t slot_number);

// The message's texts in a row, a space between each and the next, as they sound: for reports and the log.
std::string SoundingTextOf(const Message& message, CharacterSet characters);

// What became of a live field when it was resolved, for the log: a stale or missing file and what was sent instead.
struct FieldNote {
  std::string text;
};

// The message with every live field replaced by the text it holds now: `utc` by the HHMM of `planned_start`, a
// file field by its first line (or its fallback, noted in `notes`). What a field reads is cut to the characters of
// `characters` that sound. Throws ProgrammeError for a field's file that is a pipe, a device or a folder (not
// read) or that cannot be read.
Message ResolveFields(const Message& message, std::chrono::system_clock::time_point planned_start,
                      CharacterSet characters, std::vector<FieldNote>& notes);

// Checks before anything is sent that no field's file is a pipe, a device or a folder; throws ProgrammeError.
void CheckFieldFiles(const Programme& programme);

}  // namespace synthesis
