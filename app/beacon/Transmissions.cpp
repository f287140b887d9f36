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

std::string PartShown(const synthesis::Part& part) {
  std::string written = synthesis::WrittenForm({{{{part}}}});
  if (!written.empty() && written.back() == '\n') written.pop_back();
  return "\"" + written + "\"";
}

std::string MessageShown(const synthesis::Programme& programme, std::size_t index) {
  return programme.messages.size() > 1 ? "message " + std::to_string(index + 1) + ", " : "";
}

// What a length is said of: "message 2 " of a rotation, else "the programme ".
std::string Subject(const synthesis::Programme& programme, std::size_t index) {
  return programme.messages.size() > 1 ? "message " + std::to_string(index + 1) + " " : "the programme ";
}

std::string SecondsShown(std::int64_t frame_count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frame_count) / synthesis::kFramesPerSecond);
  return text;
}

}  // namespace

BuildTransmission FixedText(synthesis::Sound sound, std::string text) {
  return [sound = std::move(sound), text = std::move(text)](const Turn&) { return Transmission{sound, text, {}}; };
}

BuildTransmission ProgrammeTransmissions(synthesis::Programme programme, synthesis::SoundSettings sound) {
  return [programme = std::move(programme), sound](const Turn& turn) {
    std::vector<synthesis::FieldNote> notes;
    const synthesis::Message message = synthesis::ResolveFields(synthesis::MessageForSlot(programme, turn.slot_number),
                                                                turn.planned_start, sound.characters, notes);
    Transmission transmission{
        synthesis::SoundInPieces(message, sound), synthesis::SoundingTextOf(message, sound.characters), {}};
    for (synthesis::FieldNote& note : notes) transmission.notes.push_back(std::move(note.text));
    return transmission;
  };
}

void CheckSendable(const synthesis::Programme& programme, const synthesis::SoundSettings& sound,
                   std::optional<milliseconds> slot, milliseconds tail, bool rig_keyer) {
  synthesis::CheckFieldFiles(programme);
  const double loudest = std::max(sound.left_volume, sound.right_volume);
  for (std::size_t m = 0; m < programme.messages.size(); ++m) {
    const synthesis::Message& message = programme.messages[m];
    for (std::size_t p = 0; p < message.parts.size(); ++p) {
      const synthesis::Part& part = message.parts[p];
      const std::string named = MessageShown(programme, m) + "part " + std::to_string(p + 1) + ", " +
                                PartShown(part) + ": ";
      if (std::holds_alternative<synthesis::BandHop>(part))
        throw synthesis::ProgrammeError(named + "band hops need a rig that Keyquill keys through CAT, which "
                                                "keyquill-beacon cannot do yet; take the hop out and set the "
                                                "frequency on the rig");
      if (const auto* level = std::get_if<synthesis::LevelPart>(&part);
          level && loudest * std::pow(10.0, level->level_dB / 20) < kQuietestPeak) {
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
    std::vector<synthesis::FieldNote> notes;
    const synthesis::ProgrammeSound built(
        synthesis::ResolveFields(message, std::chrono::system_clock::now(), sound.characters, notes), sound);
    if (rig_keyer) {
      try {
        transmit::CheckRigKeyable(built.KeyTimeline());
      } catch (const transmit::TransmitError& refusal) {
        throw synthesis::ProgrammeError(Subject(programme, m) + "cannot be sent: " + refusal.what());
      }
    }
    const std::int64_t frames = built.FrameCount() + tail.count() * synthesis::kFramesPerSecond / 1000;
    if (slot && frames * 1000 > slot->count() * synthesis::kFramesPerSecond)
      throw synthesis::ProgrammeError(
          Subject(programme, m) + "lasts " + SecondsShown(frames) + (tail.count() > 0 ? " with its PTT tail" : "") +
          ", longer than its slot of " + SecondsShown(slot->count() * synthesis::kFramesPerSecond / 1000) +
          "; shorten it or give a longer --slot");
  }
}

schedule::OnTheClock RuleOf(const synthesis::PresetSchedule& schedule) {
  return {std::chrono::seconds(schedule.cycle_s), std::chrono::seconds(schedule.offsets_s.front()),
          std::chrono::seconds(schedule.slot_s)};
}

}  // namespace beacon
