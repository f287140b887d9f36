/*
 * Turns a programme of messages into the transmissions the beacon's loop asks for, one for each
 * turn. A chooser maps a turn's slot number to a message index, and a builder resolves that
 * message's live fields for the turn and synthesizes its sound, text and notes. Both are function
 * objects that own copies of what they need, so they outlive the programme or preset they were
 * made from. A separate check walks a programme with its station and refuses, by throwing
 * ProgrammeError, what could not be sent as written. For presets, the clock rule and the chooser
 * must number slots alike, so the chooser derives its numbers from the same rule.
 */
#include "app/beacon/Transmissions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

#include "synthesis/ProgrammeSound.h"
#include "synthesis/ToneSynthesizer.h"
#include "transmit/RigKeyerEmitter.h"

namespace beacon {
namespace {

using std::chrono::milliseconds;

// The quietest tone peak, in 16-bit sample steps, whose level the samples give to within 0.1 dB: rounding each
// sample to a whole step adds noise of 1/12 step squared, which against a sine's power of peak squared over 2 lifts
// the level by 10 log10(1 + 1 / (6 peak^2)) dB, 0.1 dB at a peak of 2.7 steps.
constexpr double kQuietestPeak = 3;

// The part is wrapped as the only part of a one-message programme, so that an error quotes it as
// the programme's written form has it.
std::string PartShown(const synthesis::Part& part) {
  std::string written = synthesis::WrittenForm({{{{part}}}});
  // The quote stands inside a one-line error, so a closing line break is dropped.
  if (!written.empty() && written.back() == '\n') written.pop_back();
  return "\"" + written + "\"";
}

// Counts from 1 for the reader, and gives nothing for a single message, which needs no number.
std::string MessageShown(const synthesis::Programme& programme, std::size_t index) {
  return programme.messages.size() > 1 ? "message " + std::to_string(index + 1) + ", " : "";
}

// "message 2, part 1, \"hop 14100000 Hz\": ", before what is wrong with it.
std::string PartNamed(const synthesis::Programme& programme, std::size_t message, std::size_t part) {
  return MessageShown(programme, message) + "part " + std::to_string(part + 1) + ", " +
         PartShown(programme.messages[message].parts[part]) + ": ";
}

// What a length is said of: "message 2 " of a rotation, else "the programme ".
std::string Subject(const synthesis::Programme& programme, std::size_t index) {
  return programme.messages.size() > 1 ? "message " + std::to_string(index + 1) + " " : "the programme ";
}

// For messages only: rounded to a tenth, 120.04 s reads "120.0 s", so lengths are compared in
// frames instead.
std::string SecondsShown(std::int64_t frame_count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frame_count) / synthesis::kFramesPerSecond);
  return text;
}

}  // namespace

// Ignores the turn: each call copies the same sound and text out, leaving the held ones for the
// next call, and there are no fields to note.
BuildTransmission FixedText(synthesis::Sound sound, std::string text) {
  return [sound = std::move(sound), text = std::move(text)](const Turn&) { return Transmission{sound, text, {}}; };
}

MessageOfTurn InTurn(const synthesis::Programme& programme) {
  return [count = static_cast<std::int64_t>(programme.messages.size())](const Turn& turn) {
    // The remainder of a negative number is negative or zero, so count is added and the remainder
    // taken again: with 3 messages, slot 4 gives 1, and slot -1 gives -1, then 2. The programme
    // must have a message, as count is the divisor.
    return std::optional(static_cast<std::size_t>(((turn.slot_number % count) + count) % count));
  };
}

// The held programme is never changed, so each turn starts from the unresolved fields. An index
// from message_of must be below the number of messages.
BuildTransmission ProgrammeTransmissions(synthesis::Programme programme, synthesis::SoundSettings sound,
                                         MessageOfTurn message_of) {
  return [programme = std::move(programme), sound, message_of = std::move(message_of)](const Turn& turn) {
    const std::optional<std::size_t> index = message_of(turn);
    // Build in Beacon.cpp catches this and reports the turn as not sent.
    if (!index) throw synthesis::ProgrammeError("slot " + std::to_string(turn.slot_number) + " sends no message");
    std::vector<synthesis::FieldNote> notes;
    const synthesis::Message message = synthesis::ResolveFields(programme.messages.at(*index), turn.planned_start,
                                                                sound.characters, notes);
    Transmission transmission{
        synthesis::SoundInPieces(message, sound), synthesis::SoundingTextOf(message, sound.characters), {}};
    for (synthesis::FieldNote& note : notes) transmission.notes.push_back(std::move(note.text));
    return transmission;
  };
}

void CheckSendable(const synthesis::Programme& programme, const synthesis::SoundSettings& sound,
                   std::optional<milliseconds> slot, milliseconds tail, const transmit::Station& station) {
  synthesis::CheckFieldFiles(programme);
  const double loudest = std::max(sound.left_volume, sound.right_volume);
  const bool catRig = transmit::HasCatRig(station);
  const bool stepsRfPower = transmit::StepsRfPower(station.key);
  for (std::size_t m = 0; m < programme.messages.size(); ++m) {
    const synthesis::Message& message = programme.messages[m];
    std::vector<std::string> hopsNamed;  // for the hops' marks, in order
    for (std::size_t p = 0; p < message.parts.size(); ++p) {
      const synthesis::Part& part = message.parts[p];
      const std::string named = PartNamed(programme, m, p);
      if (std::holds_alternative<synthesis::BandHop>(part)) {
        if (!catRig)
          throw synthesis::ProgrammeError(named + "band hops need a rig that Keyquill keys through CAT: key PTT by "
                                                  "RIG (--ptt-type RIG --model ID --rig-file PORT) or by the rig's "
                                                  "keyer (--key-type RIG), or take the hop out and set the frequency "
                                                  "on the rig");
        // Kept in the order of the parts, so that the h-th hop of the built sound finds its own
        // name below.
        hopsNamed.push_back(named);
      }
      const auto* level = std::get_if<synthesis::LevelPart>(&part);
      // Where level steps go to the rig's RF power the tone's volume does not matter, so this
      // check and the next exclude each other.
      if (level && stepsRfPower && !catRig) {
        throw synthesis::ProgrammeError(
            named + "keyed by " + std::string(transmit::KeyTypeName(station.key.type)) +
            ", a level step is the rig's RF power, which needs a rig that Keyquill keys through CAT: key PTT by RIG "
            "(--ptt-type RIG --model ID --rig-file PORT), key by the tone (--key-type SOUND), or take the step out");
      }
      // At a volume of 8000, a step of -69 dB peaks at about 2.8 steps and is refused, while -68
      // dB peaks at about 3.2 and passes.
      if (level && !stepsRfPower && loudest * std::pow(10.0, level->level_dB / 20) < kQuietestPeak) {
        // Rounded down so that the step suggested passes: 8000 / 3 is 68.5 dB, given as 68. A
        // volume of 0 has no logarithm, and its message names no lowest step.
        const double lowest_dB = loudest > 0 ? std::floor(20 * std::log10(loudest / kQuietestPeak)) : 0;
        throw synthesis::ProgrammeError(
            named + "at a volume of " + std::to_string(static_cast<long>(loudest)) +
            " sample steps the tone would peak below " + std::to_string(static_cast<int>(kQuietestPeak)) +
            " steps, where the sound no longer gives its level to within 0.1 dB" +
            (loudest > 0 ? "; the lowest step at this volume is -" + std::to_string(static_cast<long>(lowest_dB)) +
                               " dB, or raise --left and --right"
                         : "; raise --left and --right"));
      }
    }
    // Fields are resolved for the moment of the check, so the timing and length checked below are
    // those of their present values; the notes are not passed on.
    std::vector<synthesis::FieldNote> notes;
    const synthesis::ProgrammeSound built(
        synthesis::ResolveFields(message, std::chrono::system_clock::now(), sound.characters, notes), sound);
    // A hop with PTT keyed would change the frequency on the air.
    for (std::size_t h = 0; h < built.Hops().size(); ++h) {
      // A hop on the very frame of the first tone still passes. Without a tone, the message's end
      // is the limit.
      if (built.Hops()[h].frame > built.KeyTimeline().first_tone_frame.value_or(built.FrameCount()))
        throw synthesis::ProgrammeError(hopsNamed.at(h) + "a hop after the message's first tone would change the "
                                                          "frequency while PTT is keyed: begin a message with it, one "
                                                          "message a band");
    }
    if (station.key.type == transmit::KeyType::Rig) {
      try {
        transmit::CheckRigKeyable(built.KeyTimeline());
      } catch (const transmit::TransmitError& refusal) {
        // Rethrown as a ProgrammeError, so that the refusal names its message and callers meet it
        // as they do the others.
        throw synthesis::ProgrammeError(Subject(programme, m) + "cannot be sent: " + refusal.what());
      }
    }
    const std::int64_t frames = built.FrameCount() + tail.count() * synthesis::kFramesPerSecond / 1000;
    // Multiplied out on both sides rather than divided, so that no rounding decides; a message
    // that exactly fills its slot passes.
    if (slot && frames * 1000 > slot->count() * synthesis::kFramesPerSecond)
      throw synthesis::ProgrammeError(
          Subject(programme, m) + "lasts " + SecondsShown(frames) + (tail.count() > 0 ? " with its PTT tail" : "") +
          ", longer than its slot of " + SecondsShown(slot->count() * synthesis::kFramesPerSecond / 1000) +
          "; shorten it or give a longer --slot");
  }
}

// Names the first band hop, and the level step with the lowest power share, the earlier one where
// two are equal. Levels count only where they step the RF power.
RigSettingParts RigSettingPartsOf(const synthesis::Programme& programme, const transmit::KeySettings& key) {
  RigSettingParts parts;
  for (std::size_t m = 0; m < programme.messages.size(); ++m) {
    for (std::size_t p = 0; p < programme.messages[m].parts.size(); ++p) {
      const synthesis::Part& part = programme.messages[m].parts[p];
      if (!parts.frequency && std::holds_alternative<synthesis::BandHop>(part))
        parts.frequency = PartNamed(programme, m, p);
      const auto* level = std::get_if<synthesis::LevelPart>(&part);
      if (!level || !transmit::StepsRfPower(key)) continue;
      const double share = transmit::PowerShareOfLevel(level->level_dB);
      if (!parts.power || share < parts.lowest_power_share) {
        parts.power = PartNamed(programme, m, p);
        parts.lowest_power_share = share;
      }
    }
  }
  return parts;
}

schedule::OnTheClock RuleOf(const synthesis::PresetSchedule& schedule) {
  if (schedule.offsets_s.size() > 1) {
    // Several offsets make every slot a boundary, and PresetTurns picks those that send. With
    // slots of 120 s and offsets 130 and 370, the rule is every 120 s at 10 s. The offsets must
    // all leave the same remainder by the slot, or their boundaries never come; the list must not
    // be empty.
    return {std::chrono::seconds(schedule.slot_s), std::chrono::seconds(schedule.offsets_s.front() % schedule.slot_s),
            std::chrono::seconds(schedule.slot_s)};
  }
  return {std::chrono::seconds(schedule.cycle_s), std::chrono::seconds(schedule.offsets_s.front()),
          std::chrono::seconds(schedule.slot_s)};
}

MessageOfTurn PresetTurns(const synthesis::PresetSchedule& schedule) {
  return [schedule, rule = RuleOf(schedule)](const Turn& turn) -> std::optional<std::size_t> {
    // The turn's boundary, in seconds into the cycle (cycles start on the epoch's multiples of their length).
    const std::int64_t cycle_s = schedule.cycle_s;
    // With that rule and a cycle of 600 s, slot 3 is at 370 s and sends message 1, slot 6 at 730 s
    // wraps to 130 and sends message 0, and slot 2 at 250 s sends nothing. The second remainder
    // keeps slots before the epoch from going negative.
    const std::int64_t into_s = ((turn.slot_number * rule.period.count() + rule.offset.count()) % cycle_s + cycle_s) %
                                cycle_s;
    const auto offset = std::ranges::find(schedule.offsets_s, into_s);
    if (offset == schedule.offsets_s.end()) return std::nullopt;
    // An offset's place in the list is its message's index, so the two must be in the same order.
    return static_cast<std::size_t>(offset - schedule.offsets_s.begin());
  };
}

}  // namespace beacon
