#pragma once

// What keyquill-beacon sends each transmission, built for it: one text's image, the same every time, or a message
// of a programme, the message chosen by the schedule's slot and its live fields read for the planned start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "schedule/Schedule.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/Sound.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace beacon {

using schedule::Turn;
using schedule::TurnOf;

struct Transmission {
  synthesis::Sound sound;
  std::string text;                // as it sounds, for reports
  std::vector<std::string> notes;  // live fields that sent their fixed text instead, for a warning and the log
};

// Builds the transmission of a turn. Throws ProgrammeError for one that cannot be sent (a field's file that has
// become a pipe, a message that has grown too long), std::bad_alloc when there is not enough memory for its sound.
using BuildTransmission = std::function<Transmission(const Turn& turn)>;

// The same sound every turn.
BuildTransmission FixedText(synthesis::Sound sound, std::string text);

// The programme's message for each turn (MessageForSlot), its fields resolved for the turn's planned start, its sound
// made a piece at a time as it plays, so that an hour of carrier takes the memory a second does.
BuildTransmission ProgrammeTransmissions(synthesis::Programme programme, synthesis::SoundSettings sound);

// Throws ProgrammeError, naming the message and the part, for a programme the beacon cannot send, before anything
// is keyed: a field's file that is a pipe, a device or a folder; a band hop (a rig keyed through CAT is needed);
// a level step below what the sound gives to within 0.1 dB at the volume; a message, its fields read now, too long
// for a WAVE image (ProgrammeSound) or, with its PTT tail, longer than `slot`; with `rig_keyer`, a message the rig's
// keyer cannot send (a carrier, punctuation or a prosign CAT Morse is not given).
void CheckSendable(const synthesis::Programme& programme, const synthesis::SoundSettings& sound,
                   std::optional<std::chrono::milliseconds> slot, std::chrono::milliseconds tail, bool rig_keyer);

// The preset's schedule as a rule: on the clock, the cycle as the period, the first message's offset and the slot.
schedule::OnTheClock RuleOf(const synthesis::PresetSchedule& schedule);

}  // namespace beacon
