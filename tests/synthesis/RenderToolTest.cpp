// Runs the real keyquill-render binary, as a user or a script would.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/FixedMessage.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int exitStatus;
  std::string output;
  std::string errors;
};

class RenderTool : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "keyquill-render-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    captures_ = folder_.string() + ".captures";
    fs::create_directory(captures_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    fs::remove_all(captures_);
  }

  // Standard output goes to outputPath (a capture file unless given), standard error to a capture file.
  Outcome Run(const std::vector<std::string>& arguments, const std::string& outputPath = "") const {
    const std::string stdoutPath = outputPath.empty() ? (captures_ / "stdout").string() : outputPath;
    const std::string stderrPath = (captures_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(KEYQUILL_RENDER)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, KEYQUILL_RENDER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) return {-1, "", "spawn failed"};
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputPath.empty() ? ReadFile(stdoutPath) : "",
            ReadFile(stderrPath)};
  }

  std::vector<std::string> FolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string ImageOf(const std::string& text, int32_t unit_ms, float tone_hz, float left, float right) {
    synthesis::LeftFreq = synthesis::RightFreq = tone_hz;
    synthesis::LeftVolume = left;
    synthesis::RightVolume = right;
    synthesis::NoProgress progress;
    synthesis::NoEvents events;
    synthesis::CreateSineWave(unit_ms, synthesis::FixedMessage(text), progress, events);
    const auto bytes = synthesis::WaveImage->Bytes();
    return {bytes.begin(), bytes.end()};
  }

  fs::path folder_;
  fs::path captures_;
};

TEST_F(RenderTool, BadArgumentsGetOneLineOnStandardErrorAndWriteNothing) {
  const std::vector<std::vector<std::string>> cases{
      {"--unit", "54", "e"},    {"--unit", "111", "e"},    {"--tone", "499", "e"},
      {"--tone", "1201", "e"},  {"--left", "32768", "e"},  {"--right", "-1", "e"},
      {"--unit", "80.5", "e"},  {"--unit", "", "e"},       {"--unit", "+80", "e"},
      {"--tone", "8x", "e"},    {"--left", "99999999999999999999999", "e"},
      {},                       {"--speed", "80", "e"},    {"-x", "e"},
      {"--unit=80", "e"},       {"sos", "test"},           {"--tone"},
      {std::string(41, 'e')},
  };
  const std::string target = (folder_ / "out.wav").string();
  for (const auto& arguments : cases) {
    std::vector<std::string> withTarget{"-o", target};
    withTarget.insert(withTarget.end(), arguments.begin(), arguments.end());
    const std::string shown = testing::PrintToString(arguments);
    const Outcome outcome = Run(withTarget);
    EXPECT_EQ(outcome.exitStatus, 2) << shown;
    EXPECT_EQ(outcome.output, "") << shown;
    EXPECT_TRUE(outcome.errors.starts_with("keyquill-render: ")) << shown << ": " << outcome.errors;
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << shown << ": " << outcome.errors;
    EXPECT_TRUE(outcome.errors.ends_with("\n")) << shown;
    EXPECT_EQ(FolderContents(), std::vector<std::string>{}) << shown;
  }
}

TEST_F(RenderTool, HelpDescribesTheUsage) {
  const Outcome outcome = Run({"--help"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_TRUE(outcome.output.starts_with("Usage: keyquill-render [--unit MS] [--tone HZ]")) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
}

TEST_F(RenderTool, WritesTheImageTheBeaconPlays) {
  const std::string file = (folder_ / "sos.wav").string();
  std::ofstream(file) << "an older file, replaced whole";
  ASSERT_EQ(Run({"sos", "-o", file}).exitStatus, 0);
  EXPECT_EQ(ReadFile(file), ImageOf("sos", 80, 850, 30000, 0));
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"sos.wav"});

  const Outcome toStandardOutput = Run({"--unit", "55", "--tone", "1200", "--left", "0", "--right", "32767", "-o",
                                        "-", "--", "-k7? x"});
  EXPECT_EQ(toStandardOutput.exitStatus, 0) << toStandardOutput.errors;
  EXPECT_EQ(toStandardOutput.output, ImageOf("-k7? x", 55, 1200, 0, 32767));
  EXPECT_EQ(Run({"e"}).output, ImageOf("e", 80, 850, 30000, 0));
}

TEST_F(RenderTool, NewFilesGetTheUsualModeNotAPrivateOne) {
  const mode_t previousMask = umask(022);
  const std::string file = (folder_ / "id.wav").string();
  const int exitStatus = Run({"-o", file, "id"}).exitStatus;
  umask(previousMask);
  ASSERT_EQ(exitStatus, 0);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(RenderTool, AFailedWriteNamesThePathAndTheReasonAndLeavesNothingBehind) {
  std::ofstream(folder_ / "plain") << "a file, not a folder";
  fs::create_directory(folder_ / "folder");
  struct Case {
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {(folder_ / "plain" / "sos.wav").string(), "Not a directory"},
      {(folder_ / "folder").string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run({"-o", c.target, "sos"});
    EXPECT_EQ(outcome.exitStatus, 1) << c.target;
    EXPECT_EQ(outcome.errors, "keyquill-render: cannot write " + c.target + ": " + c.reason + "\n");
    EXPECT_EQ(FolderContents(), (std::vector<std::string>{"folder", "plain"})) << c.target;
    EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
    EXPECT_EQ(ReadFile(folder_ / "plain"), "a file, not a folder");
  }
  const Outcome full = Run({"sos"}, "/dev/full");
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.errors, "keyquill-render: cannot write standard output: No space left on device\n");
}

TEST_F(RenderTool, PipesAreWrittenIntoAndLinksStayLinks) {
  const std::string image = ImageOf("sos", 80, 850, 30000, 0);

  const fs::path pipe = folder_ / "controller.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(pipe); });
  const int pipeStatus = Run({"-o", pipe.string(), "sos"}).exitStatus;
  reader.join();
  EXPECT_EQ(pipeStatus, 0);
  EXPECT_EQ(piped, image);
  EXPECT_TRUE(fs::is_fifo(pipe));

  fs::create_directory(folder_ / "ids");
  std::ofstream(folder_ / "ids" / "sos.wav") << "an older file";
  fs::create_symlink("ids/sos.wav", folder_ / "current.wav");
  ASSERT_EQ(Run({"-o", (folder_ / "current.wav").string(), "sos"}).exitStatus, 0);
  EXPECT_TRUE(fs::is_symlink(folder_ / "current.wav"));
  EXPECT_EQ(ReadFile(folder_ / "ids" / "sos.wav"), image);
}

TEST_F(RenderTool, SoxReadsExactlyTheSamples) {
  const std::string file = (folder_ / "sos.wav").string();
  ASSERT_EQ(Run({"-o", file, "sos"}).exitStatus, 0);
  const std::string raw = (folder_ / "sos.raw").string();
  // soxi answers one question per call.
  const std::pair<std::string, std::string> fields[] = {
      {"-t", "wav"}, {"-c", "2"}, {"-r", "44100"}, {"-b", "16"}, {"-e", "Signed Integer PCM"}, {"-s", "127008"}};
  for (const auto& [option, expected] : fields) {
    FILE* pipe = popen(("soxi " + option + " '" + file + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    for (int c; (c = fgetc(pipe)) != EOF;) answer += static_cast<char>(c);
    EXPECT_EQ(pclose(pipe), 0) << option;
    EXPECT_EQ(answer, expected + "\n") << option;
  }

  ASSERT_EQ(std::system(("sox '" + file + "' -t raw '" + raw + "'").c_str()), 0);
  EXPECT_EQ(ReadFile(raw), ReadFile(file).substr(46));
}

}  // namespace
