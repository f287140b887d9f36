/*
 * Lifts --preset and the words that belong to it out of the argument list, then builds the preset
 * from them. TakePreset checks the name and the number of words. PresetOf relies on that and
 * indexes the arguments without checking the required ones, so the request has to come from
 * TakePreset.
 */
#include "app/options/ProgrammeOptions.h"

#include <variant>

#include "settings/Quoted.h"

namespace options {

std::optional<PresetRequest> TakePreset(std::vector<char*>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    if (argument != "--preset" && !argument.starts_with("--preset=")) continue;
    // The index just past the name. For --preset vhf CALL LOCATOR odd at i = 0 it becomes 2,
    // wanted grows from 2 to 3, and words 0 to 4 are erased; for --preset=vhf it stays 1.
    std::size_t end = i + 1;
    PresetRequest preset;
    if (argument == "--preset") {
      if (end == arguments.size()) throw UsageError{"--preset needs a name: hf-chain or vhf"};
      preset.name = arguments[end++];
    } else {
      preset.name = argument.substr(std::string_view("--preset=").size());
    }
    std::size_t wanted = 0;
    if (preset.name == kHfChainPreset) wanted = 1;
    else if (preset.name == kVhfPreset) wanted = 2;
    else
      throw UsageError{"--preset takes hf-chain CALL or vhf CALL LOCATOR; " + settings::Quoted(preset.name) +
                       " is neither"};
    // Here end is at most the size, so the unsigned subtraction cannot wrap.
    if (arguments.size() - end < wanted)
      throw UsageError{"--preset " + preset.name + (wanted == 1 ? " needs CALL" : " needs CALL and LOCATOR")};
    // The VHF beacon's minute may follow its locator: no TEXT goes with a preset, so the word is not a message.
    if (preset.name == kVhfPreset && arguments.size() - end > wanted) {
      const std::string_view minute = arguments[end + wanted];
      if (minute == kEvenMinute || minute == kOddMinute) ++wanted;
    }
    preset.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(end),
                            arguments.begin() + static_cast<std::ptrdiff_t>(end + wanted));
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.begin() + static_cast<std::ptrdiff_t>(end + wanted));
    // The list is shorter by now, so the recursion ends; a malformed second --preset throws its
    // own message before this one.
    if (TakePreset(arguments)) throw UsageError{"--preset is given twice; give one"};
    return preset;
  }
  return std::nullopt;
}

synthesis::Preset PresetOf(const PresetRequest& request, int chain_slot) {
  return request.name == kHfChainPreset ? synthesis::HfChainPreset(request.arguments[0], chain_slot)
                                        : synthesis::VhfPreset(request.arguments[0], request.arguments[1],
                                                               request.arguments.size() > 2 &&
                                                                   request.arguments[2] == kOddMinute);
}

// Parts of other kinds are skipped, so a message without text parts gives an empty string.
std::string TextsOf(const synthesis::Message& message) {
  std::string texts;
  for (const synthesis::Part& part : message.parts) {
    if (const auto* text = std::get_if<synthesis::TextPart>(&part)) texts += text->text + " ";
  }
  return texts;
}

}  // namespace options
