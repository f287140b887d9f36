/*
 * Turns command-line words into a ChannelRequest, then into the settings that the schedule and the
 * transmitter take. ParseChannelOption judges each value alone and CheckChannelRequest the
 * combination, so the check has to run after the last option, and the options may come in any
 * order. A field stays empty until its option is given, which lets the check tell an omitted
 * timing from one given at its default. AfterActivityOf puts the defaults in only when it builds
 * its result.
 */
#include "app/options/ChannelOptions.h"

#include "schedule/DurationText.h"
#include "schedule/ScheduleError.h"
#include "transmit/TransmitError.h"

namespace options {
namespace {

using std::chrono::milliseconds;

milliseconds Duration(const settings::FineDurationSetting& setting, std::string_view text) {
  milliseconds duration{};
  try {
    duration = schedule::ParseFineDuration(text, setting.option);
  } catch (const schedule::ScheduleError& error) {
    throw UsageError{error.what()};
  }
  // Both bounds belong to the range: with a minimum_ms of 500, 500 ms passes and 499 ms is
  // refused.
  if (duration < milliseconds(setting.minimum_ms) || duration > milliseconds(setting.maximum_ms)) {
    throw UsageError{settings::Origin::CommandLine().Name(setting, text) + " is out of range: " +
                     schedule::FormatDuration(milliseconds(setting.minimum_ms)) + " to " +
                     schedule::FormatDuration(milliseconds(setting.maximum_ms))};
  }
  return duration;
}

// Range and default come from the same table entry that Duration checks against and
// AfterActivityOf falls back on, so a change to the table changes help and behaviour together.
std::string DurationHelpLine(const settings::FineDurationSetting& setting) {
  return settings::HelpLine(std::string(setting.option) + " DURATION",
                            std::string(setting.help) + ", " +
                                schedule::FormatDuration(milliseconds(setting.minimum_ms)) + " to " +
                                schedule::FormatDuration(milliseconds(setting.maximum_ms)) + " (default " +
                                schedule::FormatDuration(milliseconds(setting.fallback_ms)) + ")");
}

}  // namespace

bool ParseChannelOption(std::string_view option, const NextValue& value, ChannelRequest& request) {
  using namespace settings;
  // Pairs each setting with the address of its field, so the loop writes straight into request; an
  // option given twice keeps the later value.
  const std::pair<const FineDurationSetting*, std::optional<milliseconds>*> durations[] = {
      {&kAfterActivity, &request.afterActivity},
      {&kQuiet, &request.quiet},
      {&kClearFor, &request.clearFor},
      {&kMinSpacing, &request.minSpacing},
  };
  for (const auto& [setting, duration] : durations) {
    // value() is called only once the name has matched, so an option of another parser gets false
    // with its value not asked for.
    if (option != setting->option) continue;
    *duration = Duration(*setting, value());
    return true;
  }
  if (option == kYieldOption) {
    request.yield = true;
  } else if (option == kDcdType.option) {
    const std::string_view name = value();
    request.dcdType = transmit::ParseDcdType(name);
    if (!request.dcdType) {
      throw UsageError{std::string(kDcdType.option) + " takes " + kDcdType.NameList() + "; \"" + std::string(name) +
                       "\" is none of them"};
    }
  } else if (option == kDcdPort.option) {
    // Stored as given: --dcd-type may still follow, so CheckChannelRequest judges it later.
    request.dcdFile = std::string(value());
  } else {
    return false;
  }
  return true;
}

void CheckChannelRequest(const ChannelRequest& request, const transmit::PttSettings& ptt) {
  if ((request.quiet || request.minSpacing || request.yield) && !request.afterActivity)
    throw UsageError{"--quiet, --min-spacing and --yield go with --after-activity"};
  // A busy input alone is enough for --clear-for. AfterActivityOf returns nothing in that case, so
  // clearFor then has to be read from the request itself.
  if (request.clearFor && !request.afterActivity && !request.dcdType)
    throw UsageError{"--clear-for goes with --after-activity or a busy input (--dcd-type)"};
  if (request.dcdFile && !request.dcdType) throw UsageError{"--dcd-file goes with --dcd-type"};
  // Checked in the form BusyInputOf gives it, so a type without --dcd-file is judged here too,
  // against ptt.
  if (const std::optional<transmit::BusyInputSettings> busy = BusyInputOf(request)) {
    try {
      transmit::CheckBusyInputSettings(*busy, ptt, settings::Origin::CommandLine());
    } catch (const transmit::TransmitError& error) {
      throw UsageError{error.what()};
    }
  }
}

std::optional<schedule::AfterActivity> AfterActivityOf(const ChannelRequest& request) {
  // The longest time has no default: giving the option is what turns identification after activity
  // on.
  if (!request.afterActivity) return std::nullopt;
  return schedule::AfterActivity{
      .longest = *request.afterActivity,
      .quiet = request.quiet.value_or(milliseconds(settings::kQuiet.fallback_ms)),
      .clearFor = request.clearFor.value_or(milliseconds(settings::kClearFor.fallback_ms)),
      .minSpacing = request.minSpacing.value_or(milliseconds(settings::kMinSpacing.fallback_ms)),
      .yield = request.yield,
  };
}

std::optional<transmit::BusyInputSettings> BusyInputOf(const ChannelRequest& request) {
  if (!request.dcdType) return std::nullopt;
  return transmit::BusyInputSettings{.type = *request.dcdType, .port = request.dcdFile.value_or("")};
}

std::string ChannelOptionsHelp() {
  using namespace settings;
  // Written out because DurationHelpLine would print a default, and none is applied to this
  // option.
  return settings::HelpLine(std::string(kAfterActivity.option) + " DURATION",
                  std::string(kAfterActivity.help) + ", " +
                      schedule::FormatDuration(milliseconds(kAfterActivity.minimum_ms)) + " to " +
                      schedule::FormatDuration(milliseconds(kAfterActivity.maximum_ms)) +
                      " (10m is the US rule)") +
         DurationHelpLine(kQuiet) + DurationHelpLine(kClearFor) + DurationHelpLine(kMinSpacing) +
         settings::HelpLine(kYieldOption, "at the latest moment wait for a clear channel rather than send over it") +
         settings::HelpLine(std::string(kDcdType.option) + " TYPE",
                            kDcdType.NameList() + "\n               (the busy input: the squelch or DCD of the "
                                                  "receiver, RIG for the rig's through CAT)") +
         settings::HelpLine(std::string(kDcdPort.option) + " " + std::string(kDcdPort.value_name), kDcdPort.help);
}

}  // namespace options
