// The options of hearing the channel as keyquill-beacon's command line reads them: values that are taken, and
// hostile or nonsense ones refused in one line that names the value and the range, with the exit status 2.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/options/ChannelOptions.h"

namespace {

using namespace std::chrono_literals;

// Reads `arguments` (TEXT "e" added) as the beacon does: the shared options, then these.
options::ChannelRequest Parse(std::vector<std::string> arguments, const transmit::PttSettings& ptt = {}) {
  // Must come before the pointers are taken: growing the vector may move the strings, and with
  // them the characters of short ones.
  arguments.push_back("e");
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  options::SoundRequest sound;
  options::ChannelRequest request;
  // The shared options land in `sound`, which is dropped; the channel's own are collected in
  // `request` through the callback.
  options::ParseArguments(pointers, sound, [&](std::string_view option, const options::NextValue& value) {
    return options::ParseChannelOption(option, value, request);
  });
  // Which options go together can be judged only once all are read, as --dcd-type may stand before
  // the --dcd-file it needs.
  options::CheckChannelRequest(request, ptt);
  return request;
}

// Both spellings of a value are used, "--quiet=3s" and "--clear-for 0.5s", and 0.5s is also the
// shortest --clear-for taken.
TEST(ChannelOptions, TakesTheTimingsAfterActivityAndTheBusyInput) {
  const options::ChannelRequest request =
      Parse({"--after-activity", "10m", "--quiet=3s", "--clear-for", "0.5s", "--min-spacing", "2m", "--yield",
             "--dcd-type", "pipe", "--dcd-file", "/run/keyquill/squelch"});
  EXPECT_EQ(options::AfterActivityOf(request),
            (schedule::AfterActivity{.longest = 10min, .quiet = 3s, .clearFor = 500ms, .minSpacing = 2min,
                                     .yield = true}));
  EXPECT_EQ(options::BusyInputOf(request),
            (transmit::BusyInputSettings{transmit::DcdType::Pipe, "/run/keyquill/squelch"}));
  // 30s is the shortest wait taken. The fields not given here must equal the defaults of
  // AfterActivity itself, as the expected value leaves them out too.
  EXPECT_EQ(options::AfterActivityOf(Parse({"--after-activity", "30s"})), schedule::AfterActivity{.longest = 30s});
  EXPECT_EQ(options::AfterActivityOf(Parse({})), std::nullopt);
  // A busy input alone is enough for --clear-for, here at its upper limit of 1m; that Parse does
  // not throw is what shows it. CD in capitals and pipe in small letters above are both taken.
  EXPECT_EQ(options::BusyInputOf(Parse({"--dcd-type", "CD", "--dcd-file", "/dev/ttyUSB0", "--clear-for", "1m"})),
            (transmit::BusyInputSettings{transmit::DcdType::Cd, "/dev/ttyUSB0"}));
}

TEST(ChannelOptions, RefusesValuesOutOfRangeOrThatDoNotGoTogetherNamingThemWithStatus2) {
  struct Case {
    std::vector<std::string> arguments;
    // Only how the message begins: it is compared with starts_with, so the text may go on after
    // it.
    std::string message;
  };
  // Several cases sit just past a limit: 1m0.1s is 60.1 s against 1m, and 0.9s falls short of 1s.
  // A bare 0 lacks its unit and is no duration, while 0s is one but out of range. The twenty nines
  // exceed what 64 bits can count, and must be refused as too long rather than wrap round into the
  // range.
  const std::vector<Case> cases{
      {{"--clear-for", "0", "--after-activity", "10m"}, "--clear-for \"0\" is not a duration"},
      {{"--after-activity", "10m", "--clear-for", "0s"}, "--clear-for \"0s\" is out of range: 0.5s to 1m"},
      {{"--after-activity", "10m", "--clear-for", "1m0.1s"}, "--clear-for \"1m0.1s\" is out of range: 0.5s to 1m"},
      {{"--after-activity", "10s"}, "--after-activity \"10s\" is out of range: 30s to 1h"},
      {{"--after-activity", "61m"}, "--after-activity \"61m\" is out of range: 30s to 1h"},
      {{"--after-activity", "10m", "--quiet", "2h"}, "--quiet \"2h\" is out of range: 1s to 10m"},
      {{"--after-activity", "10m", "--quiet", "0.9s"}, "--quiet \"0.9s\" is out of range: 1s to 10m"},
      {{"--after-activity", "10m", "--min-spacing", "9s"}, "--min-spacing \"9s\" is out of range: 10s to 1h"},
      {{"--after-activity", "-10m"}, "--after-activity \"-10m\" is not a duration"},
      {{"--after-activity", "99999999999999999999s"}, "--after-activity \"99999999999999999999s\" is too long"},
      {{"--after-activity", "1.5m"}, "--after-activity \"1.5m\" is not a duration"},
      {{"--quiet", "5s"}, "--quiet, --min-spacing and --yield go with --after-activity"},
      {{"--yield"}, "--quiet, --min-spacing and --yield go with --after-activity"},
      {{"--yield=1", "--after-activity", "10m"}, "--yield takes no value"},
      {{"--clear-for", "2s"}, "--clear-for goes with --after-activity or a busy input (--dcd-type)"},
      {{"--dcd-file", "/dev/ttyUSB0"}, "--dcd-file goes with --dcd-type"},
      {{"--dcd-type", "VOX"},
       "--dcd-type takes NONE, RIG, DSR, CTS, CD, CM108, GPIO, GPION, PARALLEL or PIPE; \"VOX\" is none of them"},
      {{"--dcd-type", "PIPE"}, "Busy input by PIPE needs --dcd-file: the named pipe"},
      {{"--dcd-type", "CD"}, "Busy input by CD needs --dcd-file: the device read"},
      {{"--dcd-type", "RIG"}, "Busy input by RIG needs --model: the rig whose squelch is read"},
      {{"--dcd-type", "CTS", "--dcd-file", "-C /etc/passwd"}, "--dcd-file \"-C /etc/passwd\" is not an absolute path"},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.arguments);
    try {
      Parse(c.arguments);
      // Records the failure and goes on to the next case. An exception other than UsageError is
      // not caught here, so it ends the whole test as failed.
      ADD_FAILURE() << shown << " was taken";
    } catch (const options::UsageError& error) {
      EXPECT_TRUE(error.message.starts_with(c.message)) << shown << ": " << error.message;
      EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
      // Capturing starts just before the report and ends in GetCapturedStderr below. The check
      // between them is an EXPECT, so that a wrong status does not leave the capture open for the
      // next case.
      testing::internal::CaptureStderr();
      EXPECT_EQ(options::ReportUsageError("keyquill-beacon", error), 2) << shown;
      // The whole of stderr is compared, with the full message rather than its expected beginning,
      // so an extra line or a missing program name fails.
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "keyquill-beacon: " + error.message + " (see keyquill-beacon --help)\n");
    }
  }
}

// The ranges are the ones the refusals above name, written out again, so that changing a limit in
// one place alone shows up here.
TEST(ChannelOptions, HelpGivesEachOptionItsRangeAndDefault) {
  const std::string help = options::ChannelOptionsHelp();
  for (const char* words :
       {"--after-activity DURATION", "30s to 1h (10m is the US rule)", "--quiet DURATION", "1s to 10m (default 5s)",
        "--clear-for DURATION", "0.5s to 1m (default 2s)", "--min-spacing DURATION", "10s to 1h (default 1m)",
        "--yield", "--dcd-type TYPE", "NONE, RIG, DSR, CTS, CD, CM108, GPIO, GPION, PARALLEL or PIPE",
        "--dcd-file DEVICE"}) {
    // Each phrase is looked for anywhere in the help, so neither the order of the options nor
    // which range stands beside which option is checked.
    EXPECT_NE(help.find(words), std::string::npos) << words << " in\n" << help;
  }
}

}  // namespace
