#pragma once

// The beacon programme on the command line, as keyquill-render and keyquill-beacon both take it: --programme FILE,
// --preset hf-chain CALL and --preset vhf CALL LOCATOR.

#include <optional>
#include <string>
#include <vector>

#include "app/options/SoundOptions.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"

namespace options {

// --preset NAME and the preset's own arguments after it.
struct PresetRequest {
  std::string name;
  std::vector<std::string> arguments;
};

inline constexpr std::string_view kHfChainPreset = "hf-chain";
inline constexpr std::string_view kVhfPreset = "vhf";
// The VHF beacon's minute, after its locator: even (the default) or odd.
inline constexpr std::string_view kEvenMinute = "even";
inline constexpr std::string_view kOddMinute = "odd";

// Takes "--preset NAME ARGUMENTS..." out of the arguments, since the shared parser knows only options of one value.
// Throws UsageError for an unknown name, missing arguments or a second --preset.
std::optional<PresetRequest> TakePreset(std::vector<char*>& arguments);

// The preset asked for, the HF chain's in chain slot `chain_slot` (0: the one the chain gives the call). Throws
// ProgrammeError for a call or a locator of the wrong form, or a slot outside the chain.
synthesis::Preset PresetOf(const PresetRequest& request, int chain_slot);

// The text parts of a message, each followed by a space, for the warning of the characters that will not sound.
std::string TextsOf(const synthesis::Message& message);

}  // namespace options
