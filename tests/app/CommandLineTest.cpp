// The programs' command lines as a user types them: --help and --version, Qt's own options, and values attached
// with "=".

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/Version.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// What one finished run left behind. An exitStatus of -1 stands for a program that did not exit by
// itself in time, which no case expects, so a hang or a crash fails the test.
struct Outcome {
  int exitStatus;
  std::string output;
  std::string errors;
};

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class CommandLine : public testing::Test {
 protected:
  // No display of any kind: a program that tried to open a window here would fail.
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The last argument, 1, replaces a platform already set in the environment, such as offscreen,
    // under which a window would open without a display.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  // Waits for the program before reading what it printed, so both captures are complete when it
  // exits in time. Every call uses the same two paths; the returned Outcome holds copies, which a
  // later run cannot change.
  Outcome Run(const std::vector<std::string>& command) const {
    const fs::path output = captures_.Path() / "stdout";
    const fs::path errors = captures_.Path() / "stderr";
    testsupport::ChildProcess child(command, output, errors);
    const std::optional<int> status = child.WaitForExit(std::chrono::seconds(20));
    // The wait status is decoded only if there is one: a timeout leaves it empty, and a death by
    // signal fails WIFEXITED. Both give -1.
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, ReadFile(output), ReadFile(errors)};
  }

  testsupport::TemporaryFolder captures_;
};

// A std::string, so that + can join it to the literals in the cases below.
const std::string kVersion(app::kVersion);

TEST_F(CommandLine, AnswersHelpAndVersionAndRefusesMistakes) {
  struct Case {
    std::vector<std::string> command;
    int exitStatus;
    std::string output;  // found in standard output
    std::string errors;  // found in standard error
  };
  // A mistake exits with 1 from the first program and with 2 from the other two. A value starts
  // after the first "=": "--unit==80" is refused for "=80".
  const std::vector<Case> cases{
      {{KEYQUILL, "--version"}, 0, "Keyquill " + kVersion + "\n", ""},
      {{KEYQUILL, "--help"}, 0, "--version", ""},
      {{KEYQUILL, "-h"}, 0, "Displays help on commandline options", ""},
      // Qt takes -platform and its value before the program reads its own options.
      {{KEYQUILL, "-platform", "offscreen", "--colour"}, 1, "", "Unknown option 'colour'"},
      {{KEYQUILL_RENDER, "--version"}, 0, "keyquill-render " + kVersion + "\n", ""},
      {{KEYQUILL_BEACON, "--version"}, 0, "keyquill-beacon " + kVersion + "\n", ""},
      {{KEYQUILL_RENDER, "--help"}, 0, "--version    show the version and exit", ""},
      {{KEYQUILL_BEACON, "--help"}, 0, "--version    show the version and exit", ""},
      {{KEYQUILL_RENDER, "--version=2"}, 2, "", "--version takes no value"},
      {{KEYQUILL_BEACON, "--help=all"}, 2, "", "--help takes no value"},
      {{KEYQUILL_RENDER, "--unit=", "e"}, 2, "", "\"\" is not one"},
      {{KEYQUILL_RENDER, "--tone=1201", "e"}, 2, "", "--tone 1201 is out of range"},
      {{KEYQUILL_RENDER, "--unit==80", "e"}, 2, "", "\"=80\" is not one"},
      {{KEYQUILL_BEACON, "--every=0", "e"}, 2, "", "--every 0 is out of range"},
      {{KEYQUILL_BEACON, "--device=", "e"}, 2, "", "--device needs a device name"},
      {{KEYQUILL_BEACON, "--speed=80", "e"}, 2, "", "unknown option \"--speed\""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Only the last path component is shown, which keeps build folders out of the failure message.
    for (const std::string& argument : c.command) shown += fs::path(argument).filename().string() + " ";
    SCOPED_TRACE(shown);
    const Outcome outcome = Run(c.command);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.errors;
    // A match anywhere is enough, and an empty expected text matches whatever was printed, so that
    // stream goes unchecked.
    EXPECT_NE(outcome.output.find(c.output), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.errors.find(c.errors), std::string::npos) << outcome.errors;
  }
}

TEST_F(CommandLine, ValuesAttachedWithEqualsMeanWhatSeparateOnesDo) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> sameAs;
  };
  const std::vector<Case> cases{
      {{"--unit=60", "--tone=700", "--left=20000", "--right=1000", "k"},
       {"--unit", "60", "--tone", "700", "--left", "20000", "--right", "1000", "k"}},
      // After "--" it is the text, whose "-" and "=" do not sound.
      {{"--", "--unit=60"}, {"unit60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::vector<std::string> command{KEYQUILL_RENDER};
    command.insert(command.end(), c.sameAs.begin(), c.sameAs.end());
    const Outcome expected = Run(command);
    command = {KEYQUILL_RENDER};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = Run(command);
    // Stops here if the reference run failed: two failed runs could print the same output and pass
    // as equal.
    ASSERT_EQ(expected.exitStatus, 0) << expected.errors;
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.output, expected.output);
  }
}

}  // namespace
