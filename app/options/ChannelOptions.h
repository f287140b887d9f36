#pragma once

// The command-line options of hearing the channel, keyquill-beacon's as the window's Schedule and Transmitter dialogs
// hold them: the busy input (--dcd-type, --dcd-file, with rigctl's names) and identification after activity
// (--after-activity and the timings that go with it), their names and ranges from the settings table.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/options/SoundOptions.h"
#include "schedule/Decide.h"
#include "transmit/BusyInput.h"
#include "transmit/Station.h"

namespace options {

// What the options gave; each nothing until given.
struct ChannelRequest {
  std::optional<std::chrono::milliseconds> afterActivity;
  std::optional<std::chrono::milliseconds> quiet;
  std::optional<std::chrono::milliseconds> clearFor;
  std::optional<std::chrono::milliseconds> minSpacing;
  bool yield = false;
  std::optional<transmit::DcdType> dcdType;
  std::optional<std::string> dcdFile;
};

// Takes `option` if it is one of these; returns false for any other. Throws UsageError, naming the option, the value
// and the range, for a value that is no duration or out of range, or a DCD type that is none of them.
bool ParseChannelOption(std::string_view option, const NextValue& value, ChannelRequest& request);

// Throws UsageError for options that do not go together: a timing of identification after activity without
// --after-activity, --clear-for with neither it nor a busy input, --dcd-file without --dcd-type, and a busy input that
// CheckBusyInputSettings refuses (a DCD type without its port; RIG without the rig of `ptt`).
void CheckChannelRequest(const ChannelRequest& request, const transmit::PttSettings& ptt);

// Identification after activity as the options ask for it, the timings not given at their defaults; nothing without
// --after-activity.
std::optional<schedule::AfterActivity> AfterActivityOf(const ChannelRequest& request);

// The busy input the options give; nothing without --dcd-type.
std::optional<transmit::BusyInputSettings> BusyInputOf(const ChannelRequest& request);

// The --help lines of these options.
std::string ChannelOptionsHelp();

}  // namespace options
