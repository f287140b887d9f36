#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/Programme.h"
#include "synthesis/WaveBuilder.h"

namespace synthesis {

// The NCDXF/IARU International Beacon Project: 18 stations in turn, 10 seconds each, on five bands; a station
// sends on 14.100 MHz in its slot, then on each next band 10 seconds later, and the whole repeats every 3 minutes
// (the cycles start on the minutes of the hour divisible by 3). Slot 1 is the first 10 seconds of the cycle.
inline constexpr std::array<std::string_view, 18> kHfChainStations = {
    "4U1UN", "VE8AT", "W6WX",  "KH6RS", "ZL6B",  "VK6RBP", "JA2IGY", "RR9O", "VR2B",
    "4S7B",  "ZS6DN", "5Z4B",  "4X6TU", "OH2B",  "CS3B",   "LU4AA",  "OA4B", "YV5B"};
inline constexpr std::array<std::int64_t, 5> kHfChainBands_hz = {14'100'000, 18'110'000, 21'150'000, 24'930'000,
                                                                 28'200'000};
inline constexpr std::int32_t kHfChainSlot_s = 10;
inline constexpr std::int32_t kHfChainCycle_s = 180;

// When a preset's transmissions go out: the n-th offset of every cycle sends message n of the programme.
struct PresetSchedule {
  std::int32_t cycle_s;                   // cycles start when the UTC seconds of the day are a multiple of it
  std::vector<std::int32_t> offsets_s;    // into the cycle, one a message
  std::int32_t slot_s;                    // the most a transmission may last
  bool operator==(const PresetSchedule&) const = default;
};

struct Preset {
  Programme programme;
  PresetSchedule schedule;
};

// The HF chain's programme for `call` in slot `slot` (1 to 18), or in the slot the chain gives it when `slot` is 0:
// five messages, one a band, each a hop to the band, the call at 22 wpm (54 ms a unit) and four dashes of one second
// at 0, -10, -20 and -30 dB (100 W, 10 W, 1 W, 0.1 W). Throws ProgrammeError for a call that is no call sign, or one
// not in the chain with no slot given.
Preset HfChainPreset(std::string_view call, int slot);

// The IARU Region 1 VHF/UHF beacon programme: the call and the locator at 12 wpm (60 characters a minute), then 25 s
// of carrier, every other minute, the even ones or the odd ones. Throws ProgrammeError for a call that is no call
// sign or a locator that is not a Maidenhead locator of 4, 6 or 8 characters.
Preset VhfPreset(std::string_view call, std::string_view locator, bool odd_minute);

// Throws ProgrammeError unless `locator` is a Maidenhead locator: two letters A to R, two digits, then optionally
// two letters A to X and optionally after them two digits (JO62, JO62QM, JO62QM45), in any case.
void CheckLocator(std::string_view locator);

// The HF chain's preset as a station can send it without band hops: the first band's message alone, in the
// station's own slot of every cycle, on the frequency the rig is set to. Sent on one frequency, the other bands'
// messages would fall in the slots of the stations that own that frequency then.
Preset OnFirstBandOnly(const Preset& hfChain);

// The warning that says what OnFirstBandOnly leaves out and what the keeper must do, after `why_one_band`.
std::string FirstBandOnlyWarning(const Preset& hfChain, std::string_view why_one_band);

// Throws ProgrammeError, naming the message and the lengths, when a message of the preset's programme sounds
// longer than the preset's slot under `sound`.
void CheckFitsSlot(const Preset& preset, const SoundSettings& sound);

}  // namespace synthesis
