/*
 * Builds ready-made beacon programmes with the schedule that goes with them, and checks that they
 * fit their slots. The presets compose the written form and pass it through ParseProgramme, so
 * they obey the same limits as a programme written by hand. In the chain preset, message and
 * schedule offset correspond by position, and OnFirstBandOnly shortens both lists together to keep
 * it so. Bad calls, locators and slots end in a ProgrammeError that says what to give instead.
 */
#include "synthesis/ProgrammePresets.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <variant>

#include "synthesis/ProgrammeSound.h"

namespace synthesis {
namespace {

// Compares ASCII ranges directly, because std::isalpha depends on the locale and is undefined for
// negative char values.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Raised(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view text) {
  std::string raised(text);
  std::transform(raised.begin(), raised.end(), raised.begin(), Raised);
  return raised;
}

// A call sign as the presets send it: 3 to 10 letters and digits, at least one of each (a portable suffix with
// "/" does not sound without punctuation, and the chain's calls have none).
std::string CheckedCall(std::string_view call) {
  const bool plain = std::all_of(call.begin(), call.end(), [](char c) { return IsLetter(c) || IsDigit(c); });
  const bool both = std::any_of(call.begin(), call.end(), IsLetter) && std::any_of(call.begin(), call.end(), IsDigit);
  if (call.size() < 3 || call.size() > 10 || !plain || !both)
    throw ProgrammeError("the call \"" + std::string(call) +
                         "\" is no call sign: give 3 to 10 letters and digits, at least one of each, as DL0ABC");
  // Capitals matter beyond looks: HfChainPreset finds the station by exact comparison.
  return Upper(call);
}

// Between the dashes a letter space at the chain's speed (3 units of 54 ms), so that each dash stands apart.
constexpr std::string_view kHfChainDashes =
    "level 0 dB\ncarrier 1 s\npause 162 ms\n"
    "level -10 dB\ncarrier 1 s\npause 162 ms\n"
    "level -20 dB\ncarrier 1 s\npause 162 ms\n"
    "level -30 dB\ncarrier 1 s\n";

}  // namespace

// Slot 0 asks for the slot to be looked up from the call; any other value is taken as given and
// must be in range, whether or not the call is listed.
Preset HfChainPreset(std::string_view call, int slot) {
  const std::string sent = CheckedCall(call);
  if (slot == 0) {
    const auto station = std::find(kHfChainStations.begin(), kHfChainStations.end(), sent);
    if (station == kHfChainStations.end())
      throw ProgrammeError("the call " + sent + " has no slot in the HF beacon chain; give its slot, 1 to 18");
    slot = static_cast<int>(station - kHfChainStations.begin()) + 1;
  }
  if (slot < 1 || slot > static_cast<int>(kHfChainStations.size()))
    throw ProgrammeError("the HF chain has slots 1 to 18; " + std::to_string(slot) + " is none of them");
  std::string written;
  PresetSchedule schedule{kHfChainCycle_s, {}, kHfChainSlot_s};
  for (std::size_t band = 0; band < kHfChainBands_hz.size(); ++band) {
    // Goes between messages only, since a leading "message" would be refused by the parser.
    if (band > 0) written += "message\n";
    written += "hop " + std::to_string(kHfChainBands_hz[band]) + " Hz\nspeed 22 wpm\ntext " + sent + "\n";
    written += kHfChainDashes;
    // Each band follows one slot after the band before, wrapping at the end of the cycle. With 18
    // stations, slot 18 gives index 17 for the first band and (17 + 1) % 18 = 0 for the second, so
    // the offsets need not ascend.
    const auto slotOfBand = static_cast<std::int32_t>((static_cast<std::size_t>(slot - 1) + band) % kHfChainStations.size());
    // Added in the order of the messages: offset n belongs to message n.
    schedule.offsets_s.push_back(slotOfBand * kHfChainSlot_s);
  }
  return {ParseProgramme(written), schedule};
}

void CheckLocator(std::string_view locator) {
  const std::string shown = "the locator \"" + std::string(locator) + "\"";
  if (locator.size() != 4 && locator.size() != 6 && locator.size() != 8)
    throw ProgrammeError(shown + " has " + std::to_string(locator.size()) +
                         " characters; a Maidenhead locator has 4, 6 or 8, as JO62, JO62QM or JO62QM45");
  for (std::size_t i = 0; i < locator.size(); ++i) {
    const char c = Raised(locator[i]);
    // Characters are judged in pairs: 0 and 2 are letters, 1 and 3 digits. In JO62QM45 the "Q" has
    // index 4, so pair 2, and may be A to X; the "4" has index 6, so pair 3, and must be a digit.
    const std::size_t pair = i / 2;
    const bool right = pair == 0 ? (c >= 'A' && c <= 'R') : pair == 2 ? (c >= 'A' && c <= 'X') : IsDigit(c);
    if (!right) {
      const char* wanted = pair == 0 ? "a letter A to R" : pair == 2 ? "a letter A to X" : "a digit";
      throw ProgrammeError(shown + " has \"" + std::string(1, locator[i]) + "\" as its character " +
                           std::to_string(i + 1) + ", where a Maidenhead locator has " + wanted + " (as JO62QM45)");
    }
  }
}

Preset VhfPreset(std::string_view call, std::string_view locator, bool odd_minute) {
  const std::string sent = CheckedCall(call);
  CheckLocator(locator);
  // 12 wpm makes a unit of 1200 / 12 = 100 ms.
  const std::string written = "speed 12 wpm\ntext " + sent + " " + Upper(locator) + "\ncarrier 25 s\n";
  // A cycle of 120 s with one slot of 60 s, which begins at 0 or, for `odd_minute`, 60 s into the
  // cycle.
  return {ParseProgramme(written), {120, {odd_minute ? 60 : 0}, 60}};
}

void CheckFitsSlot(const Preset& preset, const SoundSettings& sound) {
  for (std::size_t i = 0; i < preset.programme.messages.size(); ++i) {
    const std::int64_t frame_count = ProgrammeSound(preset.programme.messages[i], sound).FrameCount();
    // Compares in frames, as the milliseconds in the error are rounded down. The slot is widened
    // to 64 bits before the multiplication; a message that fills its slot exactly passes.
    if (frame_count > std::int64_t{preset.schedule.slot_s} * kFramesPerSecond)
      throw ProgrammeError("message " + std::to_string(i + 1) + " lasts " +
                           std::to_string(frame_count * 1000 / kFramesPerSecond) + " ms, longer than its slot of " +
                           std::to_string(preset.schedule.slot_s) + " s; shorten the call or the text");
  }
}

// Drops the hop because the rig stays on the frequency it is set to. Needs a preset with at least
// one message and one offset, as front() is used on both.
Preset OnFirstBandOnly(const Preset& hfChain) {
  Message first;
  std::ranges::copy_if(hfChain.programme.messages.front().parts, std::back_inserter(first.parts),
                       [](const Part& part) { return !std::holds_alternative<BandHop>(part); });
  // Keeps the full cycle and slot length, so the station still sends in its own turn and stays
  // silent in the slots of the other bands.
  return {{{first}}, {hfChain.schedule.cycle_s, {hfChain.schedule.offsets_s.front()}, hfChain.schedule.slot_s}};
}

std::string FirstBandOnlyWarning(const Preset& hfChain, std::string_view why_one_band) {
  const auto MHz = [](std::int64_t hz) {
    // Three decimals show whole kilohertz: 14100000 becomes "14.100".
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(hz) / 1e6);
    return std::string(text);
  };
  std::string others;
  // Starts at 1 because band 0 is the one that is sent; " and " goes before the last band, commas
  // before those between.
  for (std::size_t band = 1; band < kHfChainBands_hz.size(); ++band)
    others += (band == 1 ? "" : band + 1 == kHfChainBands_hz.size() ? " and " : ", ") +
              MHz(kHfChainBands_hz[band]);
  // Dividing this by the slot length and adding 1 undoes HfChainPreset's sum and gives back the
  // slot counted from 1. OnFirstBandOnly keeps the first offset, so its result serves here as well
  // as the full preset.
  const std::int32_t offset_s = hfChain.schedule.offsets_s.front();
  return std::string(why_one_band) + ": only the " +
         MHz(kHfChainBands_hz.front()) + " MHz transmission is sent, in slot " +
         std::to_string(offset_s / kHfChainSlot_s + 1) + " (" + std::to_string(offset_s) +
         " s into every 3-minute cycle), on the frequency the rig is set to: set it to " +
         MHz(kHfChainBands_hz.front()) + " MHz; the " + others + " MHz transmissions are not sent";
}

}  // namespace synthesis
