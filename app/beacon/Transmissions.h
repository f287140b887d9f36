#pragma once

// What keyquill-beacon sends each transmission, built for it: one text's image, the same every time, or a message
// of a programme, the message chosen by the schedule's slot and its live fields read for the planned start.

#include <chrono>
#include <cstddef>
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
#include "transmit/Station.h"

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

// Which message of a programme a turn sends; nothing: none, the turn is let pass.
using MessageOfTurn = std::function<std::optional<std::size_t>(const Turn& turn)>;

// The message in turn by the slot's number (MessageForSlot).
MessageOfTurn InTurn(const synthesis::Programme& programme);

// The programme's message for each turn (`message_of`), its sound with its band hops and level steps, its fields
// resolved for the turn's planned start, its sound made a piece at a time as it plays, so that an hour of carrier
// takes the memory a second does. Called for a turn `message_of` lets pass, it throws ProgrammeError.
BuildTransmission ProgrammeTransmissions(synthesis::Programme programme, synthesis::SoundSettings sound,
                                         MessageOfTurn message_of);

// Throws ProgrammeError, naming the message and the part, for a programme the beacon cannot send from `station`,
// before anything is keyed: a field's file that is a pipe, a device or a folder; a band hop without a rig keyed
// through CAT (HasCatRig), or after a message's first tone, where PTT is keyed; keyed by the tone, a level step
// below what the sound gives to within 0.1 dB at the volume; keyed by a line or the rig's keyer, which step the RF
// power instead, a level step without a rig keyed through CAT; a message, its fields read now, too long for a WAVE
// image (ProgrammeSound) or, with its PTT tail, longer than `slot`; keyed by the rig's keyer, a message it cannot
// send (a carrier, punctuation or a prosign CAT Morse is not given).
void CheckSendable(const synthesis::Programme& programme, const synthesis::SoundSettings& sound,
                   std::optional<std::chrono::milliseconds> slot, std::chrono::milliseconds tail,
                   const transmit::Station& station);

// The first part of the programme that has the rig set its frequency (a band hop) and the lowest level step that has
// it set its RF power (keyed by a line or the rig's keyer), named as CheckSendable names parts, with the share of the
// transmission's power that step asks for: what the opened rig is asked that it can do before anything is keyed.
struct RigSettingParts {
  std::optional<std::string> frequency;
  std::optional<std::string> power;
  double lowest_power_share = 1;
};
RigSettingParts RigSettingPartsOf(const synthesis::Programme& programme, const transmit::KeySettings& key);

// The preset's schedule as a rule: on the clock, the cycle as the period, the first message's offset and the slot;
// for a preset of several messages (the HF chain's bands), every slot of the cycle, each turn sending the message
// whose offset is its slot's (PresetTurns) and letting the others pass.
schedule::OnTheClock RuleOf(const synthesis::PresetSchedule& schedule);
MessageOfTurn PresetTurns(const synthesis::PresetSchedule& schedule);

}  // namespace beacon
