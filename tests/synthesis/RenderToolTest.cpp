// Runs the real keyquill-render binary, as a user or a script would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestImages.h"

namespace {

namespace fs = std::filesystem;

// The image the beacon builds, as the bytes a file of it holds.
std::string ImageOf(const std::string& text, const testsupport::ToneSettings& settings = {}) {
  const std::vector<std::uint8_t> image = testsupport::BuildWaveImage(text, settings);
  return {image.begin(), image.end()};
}

// The whole image of one message of a programme, under the tool's default sound, built at once.
std::string ProgrammeImageOf(const synthesis::Message& message) {
  const auto image = synthesis::ProgrammeSound(message, {80, 850, 30000, 0}).WholeImage();
  return {image->Bytes().begin(), image->Bytes().end()};
}

// Turns count from 1, slots from 0: turn 2 is slot 1. A turn past the last message starts over, so
// turn 3 of two messages is the first again.
std::string ProgrammeImageOf(const std::string& written, std::int64_t turn = 1) {
  return ProgrammeImageOf(synthesis::MessageForSlot(synthesis::ParseProgramme(written), turn - 1));
}

// Binary, so that the image's bytes arrive unchanged. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How a run ended. The status is -1 when the tool was killed by a signal or was not done in time,
// and `output` stays empty when standard output went somewhere other than the capture file.
struct Outcome {
  int exitStatus;
  std::string output;
  std::string errors;
};

class RenderTool : public testing::Test {
 protected:
  const fs::path& folder() const { return output_.Path(); }

  // The arguments go to the binary as a list, without a shell between, so spaces, empty strings
  // and odd bytes reach it as written.
  static std::vector<std::string> Command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{KEYQUILL_RENDER};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  // Standard output goes to outputPath (a capture file unless given), standard error to a capture file.
  Outcome Run(const std::vector<std::string>& arguments, const std::string& outputPath = "") const {
    const fs::path stdoutPath = outputPath.empty() ? captures_.Path() / "stdout" : fs::path(outputPath);
    testsupport::ChildProcess render(Command(arguments), stdoutPath, ErrorsPath());
    // Waits for the end before either capture is read; otherwise the files could still be
    // incomplete.
    const int exitStatus = ExitStatus(render);
    return {exitStatus, outputPath.empty() ? ReadFile(stdoutPath) : "", ReadFile(ErrorsPath())};
  }

  // Runs `command` with its standard output into `descriptor`, which is closed here once the child has it.
  Outcome RunInto(int descriptor, const std::vector<std::string>& command) const {
    testsupport::ChildProcess render(command, descriptor, ErrorsPath());
    // While this copy is open, the other end of a terminal or pipe would not see the end of the
    // output, and a thread reading there would never finish.
    close(descriptor);
    const int exitStatus = ExitStatus(render);
    return {exitStatus, "", ReadFile(ErrorsPath())};
  }

  // Sorted, because a folder is listed in no particular order. Names starting with a dot are
  // included, so temporary files left behind show up too.
  std::vector<std::string> FolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path ErrorsPath() const { return captures_.Path() / "stderr"; }

  static int ExitStatus(testsupport::ChildProcess& render) {
    const std::optional<int> status = render.WaitForExit(std::chrono::seconds(30));
    // -1 is no status a program can exit with, so a timeout or a death by signal fails each
    // comparison with 0, 1 or 2.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // The folder the tool writes into, and apart from it, so that its contents are the tool's alone, the captures.
  testsupport::TemporaryFolder output_;
  testsupport::TemporaryFolder captures_;
};

TEST_F(RenderTool, BadArgumentsGetOneLineOnStandardErrorAndWriteNothing) {
  // The numbers lie one step outside the limits: a unit is 55 to 110 ms, a tone 500 to 1200 Hz and
  // a volume 0 to 32767. The others are malformed or too large numbers, unknown or incomplete
  // options, no text at all, two texts, and a text of 41 characters.
  const std::vector<std::vector<std::string>> cases{
      {"--unit", "54", "e"},    {"--unit", "111", "e"},    {"--tone", "499", "e"},
      {"--tone", "1201", "e"},  {"--left", "32768", "e"},  {"--right", "-1", "e"},
      {"--unit", "80.5", "e"},  {"--unit", "", "e"},       {"--unit", "+80", "e"},
      {"--tone", "8x", "e"},    {"--left", "99999999999999999999999", "e"},
      {},                       {"--speed", "80", "e"},    {"-x", "e"},
      {"--unit=80.5", "e"},     {"sos", "test"},           {"--tone"},
      {std::string(41, 'e')},   {"--keying", "iambic", "e"}, {"--keying"},
      {"--punctuation=1", "e"},
      // 100 kB values, cut in the message.
      {"--tone", std::string(100000, '9'), "e"}, {"--keying", std::string(100000, 'x'), "e"},
      {"--" + std::string(100000, 'x'), "e"}, {"e", std::string(100000, 'x')},
  };
  const std::string target = (folder() / "out.wav").string();
  for (const auto& arguments : cases) {
    // The tool is given a target it could write to, so the empty folder checked below means that
    // it held back, not that it had nowhere to write.
    std::vector<std::string> withTarget{"-o", target};
    withTarget.insert(withTarget.end(), arguments.begin(), arguments.end());
    const std::string shown = testing::PrintToString(arguments);
    const Outcome outcome = Run(withTarget);
    // Status 2 stands for arguments that cannot be used; a write that fails ends with 1 in the
    // tests further down.
    EXPECT_EQ(outcome.exitStatus, 2) << shown;
    EXPECT_EQ(outcome.output, "") << shown;
    EXPECT_TRUE(outcome.errors.starts_with("keyquill-render: ")) << shown << ": " << outcome.errors;
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << shown << ": " << outcome.errors;
    EXPECT_TRUE(outcome.errors.ends_with("\n")) << shown;
    // The values of 100 kB must not be repeated in full; what is quoted of them has to be cut.
    EXPECT_LT(outcome.errors.size(), 300u) << outcome.errors.substr(0, 300);
    EXPECT_EQ(FolderContents(), std::vector<std::string>{}) << shown;
  }
}

TEST_F(RenderTool, TheLimitOf40CountsCharactersNotBytes) {
  const auto times = [](std::size_t count, const std::string& text) {
    std::string repeated;
    for (std::size_t i = 0; i < count; ++i) repeated += text;
    return repeated;
  };
  struct Case {
    std::string what;
    std::string text;
    std::size_t refusedCount;  // 0: taken
  };
  // Bytes and characters differ in these cases. 21 sequences cut short are two stray bytes each,
  // so they count as 42 characters. In the mixes, the two accented letters, the "t" and the space
  // make 4 characters, and 36 or 37 single bytes bring them to 40 or 41.
  const Case cases[] = {
      {"24 characters in 28 bytes", "Gr\u00fc\u00dfe aus K\u00f6ln und D\u00fcren", 0},
      {"40 two-byte characters", times(40, "\u00fc"), 0},
      {"41 two-byte characters", times(41, "\u00fc"), 41},
      {"40 three-byte characters", times(40, "\u20ac"), 0},
      {"40 four-byte characters", times(40, "\U0001F600"), 0},
      // A byte that is not UTF-8, as in an 8-bit text, is a character of its own.
      {"40 Latin-1 bytes", times(40, "\xe9"), 0},
      {"41 Latin-1 bytes", times(41, "\xe9"), 41},
      {"sequences cut short", times(21, "\xe2\x82"), 42},
      {"a mix at the limit", "\u00e9t\u00e9 " + times(36, "\xe9"), 0},
      {"a mix beyond it", "\u00e9t\u00e9 " + times(37, "\xe9"), 41},
  };
  const std::string target = (folder() / "out.wav").string();
  for (const Case& c : cases) {
    const Outcome outcome = Run({"-o", target, c.text});
    if (c.refusedCount == 0) {
      EXPECT_EQ(outcome.exitStatus, 0) << c.what << ": " << outcome.errors;
    } else {
      EXPECT_EQ(outcome.exitStatus, 2) << c.what;
      // The whole line is compared, because the count it gives must be in characters: for 41
      // two-byte letters it says 41, not 82.
      EXPECT_EQ(outcome.errors, "keyquill-render: TEXT has " + std::to_string(c.refusedCount) +
                                    " characters; a message has at most 40 (see keyquill-render --help)\n")
          << c.what;
    }
  }
}

TEST_F(RenderTool, HelpDescribesTheUsage) {
  const Outcome outcome = Run({"--help"});
  EXPECT_EQ(outcome.exitStatus, 0);
  // The beginning is enough here, so the help can grow without touching this test.
  EXPECT_TRUE(outcome.output.starts_with("Usage: keyquill-render [--unit MS] [--tone HZ]")) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
}

TEST_F(RenderTool, WritesTheImageTheBeaconPlays) {
  const std::string file = (folder() / "sos.wav").string();
  std::ofstream(file) << "an older file, replaced whole";
  // The option follows the text here and must be understood in that order as well.
  ASSERT_EQ(Run({"sos", "-o", file}).exitStatus, 0);
  EXPECT_EQ(ReadFile(file), ImageOf("sos"));
  // Nothing else may remain beside the image, such as a temporary file from the writing.
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"sos.wav"});

  // "--" ends the options, so a text that starts with a dash is sent and not read as one. The
  // settings are the extremes the tool takes, and "-o -" names standard output.
  const Outcome toStandardOutput = Run({"--unit", "55", "--tone", "1200", "--left", "0", "--right", "32767", "-o",
                                        "-", "--", "-k7? x"});
  EXPECT_EQ(toStandardOutput.exitStatus, 0) << toStandardOutput.errors;
  EXPECT_EQ(toStandardOutput.output, ImageOf("-k7? x", {55, 1200, 0, 32767}));
  // Without -o the image goes to standard output, which is a file here and not a terminal.
  EXPECT_EQ(Run({"e"}).output, ImageOf("e"));
}

TEST_F(RenderTool, SendsPunctuationAndKeysAsAskedAndNamesWhatWillNotSound) {
  const auto punctuation = synthesis::CharacterSet::WithPunctuation;
  const auto standard = synthesis::KeyingShape::Standard;
  struct Case {
    std::vector<std::string> arguments;
    std::string image;
    std::string errors;
  };
  // Characters that do not sound bring a warning, not a refusal. The expected image takes one byte
  // for each character, E4 and 1A for the two written in UTF-8 in the argument, while the warning
  // names them as they were typed. In the last case the later --keying wins.
  const Case cases[] = {
      {{"dl0abc/b"}, ImageOf("dl0abc/b"), "keyquill-render: warning: these characters will not sound: /\n"},
      {{"--punctuation", "dl0abc/b"}, ImageOf("dl0abc/b", {.characters = punctuation}), ""},
      {{"--keying=standard", "--punctuation", "db0xyz/r <ar> <xy> \xC3\xA4\xE2\x82\xAC"},
       ImageOf("db0xyz/r <ar> <xy> \xE4\x1a", {.keying = standard, .characters = punctuation}),
       "keyquill-render: warning: these characters will not sound: <xy> \xC3\xA4 \xE2\x82\xAC\n"},
      {{"--keying", "standard", "--keying", "classic", "k7"}, ImageOf("k7"), ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitStatus, 0) << c.arguments.back();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
    EXPECT_TRUE(outcome.output == c.image) << c.arguments.back();
    EXPECT_EQ(outcome.errors, c.errors);
  }
}

TEST_F(RenderTool, NewFilesGetTheUsualModeNotAPrivateOne) {
  // The child inherits this mask, so the expected mode does not depend on who runs the tests: 0666
  // without the bits of 022 is 0644.
  const mode_t previousMask = umask(022);
  const std::string file = (folder() / "id.wav").string();
  const int exitStatus = Run({"-o", file, "id"}).exitStatus;
  // Put back before the ASSERT, which leaves the test when it fails and would let the changed mask
  // reach the tests after it.
  umask(previousMask);
  ASSERT_EQ(exitStatus, 0);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
}

// A pipe without a reader would hold the write for ever, and a device is no file: both are refused at once.
TEST_F(RenderTool, AFailedWriteNamesThePathAndTheReasonAndLeavesNothingBehind) {
  std::ofstream(folder() / "plain") << "a file, not a folder";
  fs::create_directory(folder() / "folder");
  ASSERT_EQ(mkfifo((folder() / "controller.fifo").c_str(), 0600), 0);
  const std::string notAFile =
      ", not a file; only a file is written (-o - writes to standard output, which may lead there)";
  struct Case {
    std::string target;
    std::string reason;
  };
  // The first target has a plain file where a folder would have to be, so the system refuses the
  // path. The last two exist and could be opened, and are turned down for what they are.
  const Case cases[] = {
      {(folder() / "plain" / "sos.wav").string(), "Not a directory"},
      {(folder() / "folder").string(), "Is a directory"},
      {(folder() / "controller.fifo").string(), "it is a named pipe" + notAFile},
      {"/dev/null", "it is a device" + notAFile},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run({"-o", c.target, "sos"});
    EXPECT_EQ(outcome.exitStatus, 1) << c.target;
    EXPECT_EQ(outcome.errors, "keyquill-render: cannot write " + c.target + ": " + c.reason + "\n");
    // The same three entries after each case: neither a part of an image nor a temporary file was
    // left.
    EXPECT_EQ(FolderContents(), (std::vector<std::string>{"controller.fifo", "folder", "plain"})) << c.target;
    EXPECT_TRUE(fs::is_empty(folder() / "folder"));
    // Still a pipe, not replaced by a regular file of the same name.
    EXPECT_TRUE(fs::is_fifo(folder() / "controller.fifo"));
    EXPECT_EQ(ReadFile(folder() / "plain"), "a file, not a folder");
  }
  // /dev/full opens like a file and fails each write for lack of space. As standard output it is
  // written to, unlike a device named with -o, so here the failed write itself is reported.
  const Outcome full = Run({"sos"}, "/dev/full");
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.errors, "keyquill-render: cannot write standard output: No space left on device\n");
}

TEST_F(RenderTool, LinksStayLinks) {
  const std::string image = ImageOf("sos");
  fs::create_directory(folder() / "ids");
  std::ofstream(folder() / "ids" / "sos.wav") << "an older file";
  // The target is relative and counts from the link's own folder, not from the folder the tool
  // runs in.
  fs::create_symlink("ids/sos.wav", folder() / "current.wav");
  ASSERT_EQ(Run({"-o", (folder() / "current.wav").string(), "sos"}).exitStatus, 0);
  // Writing a new file over the link's name would leave the right bytes at the wrong place: the
  // link would be gone and ids/sos.wav would still be the older file.
  EXPECT_TRUE(fs::is_symlink(folder() / "current.wav"));
  EXPECT_EQ(ReadFile(folder() / "ids" / "sos.wav"), image);
}

// What -o names, and what must hold once the image is written there.
struct OutputCase {
  std::string name;
  // Runs before the tool, in a folder of the case's own.
  std::function<fs::path(const fs::path& folder)> prepare;  // gives the path for -o
  std::function<void(const fs::path& folder, const std::string& image)> check;
};

TEST_F(RenderTool, TheOutputKeepsItsLinkModeAndName) {
  // 255 bytes is the usual limit for a file name on Linux, so a temporary name made by adding to
  // this one would not fit.
  const std::string longestName(255, 'n');
  const OutputCase cases[] = {
      {"a dangling link",
       [](const fs::path& f) {
         // The folder exists but the file does not, so the link points to nothing and the tool has
         // to create the file at its far end.
         fs::create_directory(f / "ids");
         fs::create_symlink("ids/sos.wav", f / "current.wav");
         return f / "current.wav";
       },
       [](const fs::path& f, const std::string& image) {
         EXPECT_TRUE(fs::is_symlink(f / "current.wav"));
         EXPECT_TRUE(ReadFile(f / "ids" / "sos.wav") == image);
       }},
      {"a private file",
       [](const fs::path& f) {
         std::ofstream(f / "sos.wav") << "an older file";
         // Narrower than the mode a new file gets. A replacement has to take this mode over, or a
         // private file would become readable to others.
         fs::permissions(f / "sos.wav", fs::perms(0600));
         return f / "sos.wav";
       },
       [](const fs::path& f, const std::string& image) {
         EXPECT_EQ(fs::status(f / "sos.wav").permissions() & fs::perms::all, fs::perms(0600));
         EXPECT_TRUE(ReadFile(f / "sos.wav") == image);
       }},
      {"a name of 255 bytes", [&](const fs::path& f) { return f / longestName; },
       [&](const fs::path& f, const std::string& image) { EXPECT_TRUE(ReadFile(f / longestName) == image); }},
  };
  const std::string image = ImageOf("sos");
  for (const OutputCase& c : cases) {
    // A fresh folder for each case, as the cases share names such as sos.wav.
    const testsupport::TemporaryFolder place;
    const Outcome outcome = Run({"-o", c.prepare(place.Path()).string(), "sos"});
    EXPECT_EQ(outcome.exitStatus, 0) << c.name << ": " << outcome.errors;
    c.check(place.Path(), image);
    // Temporary files are looked for by their leading dot, since the folder also holds what the
    // case itself prepared.
    for (const auto& entry : fs::directory_iterator(place.Path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << c.name << ": " << entry.path();
    }
  }
}

TEST_F(RenderTool, AWriteKilledHalfWayIsTidiedUpByTheNext) {
  const fs::path file = folder() / "sos.wav";
  {
    // The file size limit kills the writer with SIGXFSZ part way through the image.
    testsupport::ChildProcess killed({"sh", "-c", "ulimit -c 0; ulimit -f 8; exec \"$0\" \"$@\"", KEYQUILL_RENDER,
                                      "-o", file.string(), "sos"},
                                     captures_.Path() / "stdout", captures_.Path() / "stderr");
    // The sh takes the first argument after the script as "$0", so that is the tool and "$@" is
    // its arguments. Through exec the tool replaces the shell, and the signal in this status is
    // its own. The image is 508,078 bytes, far over the limit, and "ulimit -c 0" prevents a core
    // file.
    const std::optional<int> status = killed.WaitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXFSZ);
  }
  // The name of what is left is not checked, just that it is there; without it the next run would
  // have nothing to tidy up.
  ASSERT_EQ(FolderContents().size(), 1u) << "the killed writer left its part of the image";
  ASSERT_EQ(Run({"-o", file.string(), "sos"}).exitStatus, 0);
  // The run to the same target removes the dead writer's remains and leaves the image alone under
  // its name.
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"sos.wav"});
}

TEST_F(RenderTool, WritesToATerminalOnlyWhenAskedToWithDashO) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string written;
    std::string errors;
  };
  // The same text with and without "-o -": naming standard output explicitly is what lets the
  // image onto a terminal.
  const Case cases[] = {
      {{"e"}, 2, "",
       "keyquill-render: standard output is a terminal; write to a file with -o FILE, or give -o - to write there "
       "anyway (see keyquill-render --help)\n"},
      {{"-o", "-", "e"}, 0, ImageOf("e"), ""},
  };
  for (const Case& c : cases) {
    int terminal = -1;
    int child = -1;
    ASSERT_EQ(openpty(&terminal, &child, nullptr, nullptr, nullptr), 0);
    // Closed when the tool starts, so that it has no more than the standard output it is handed
    // and no stray copy keeps the terminal open.
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    fcntl(child, F_SETFD, FD_CLOEXEC);
    termios raw{};  // byte for byte, so that what arrives can be compared with the image
    tcgetattr(child, &raw);
    // In its normal mode a terminal turns each line feed it is sent into a carriage return and a
    // line feed, which would change the image wherever it holds the byte 0A.
    cfmakeraw(&raw);
    tcsetattr(child, TCSANOW, &raw);
    std::string written;
    // Reads until the last descriptor of the child's side has gone.
    std::thread reader([&] {
      char buffer[4096];
      // Once the child's side is closed, read() on this side fails or gives 0, and either ends the
      // loop.
      for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;) written.append(buffer, count);
    });
    // The reader has to be running already: a terminal buffers a few kB, so the tool would be
    // stuck writing the image while this thread waits for its exit.
    const Outcome outcome = RunInto(child, Command(c.arguments));
    // `written` belongs to the reader until the join; it may be looked at after that.
    reader.join();
    close(terminal);
    const std::string shown = testing::PrintToString(c.arguments);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << shown;
    EXPECT_EQ(outcome.errors, c.errors) << shown;
    EXPECT_TRUE(written == c.written) << shown << ": " << written.size() << " bytes written";
  }
}

TEST_F(RenderTool, APipeWithoutAReaderIsAFailedWriteNotASilentEnd) {
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  // The reading end is gone before the tool starts, so its first write already fails.
  close(pipe[0]);
  const Outcome outcome = RunInto(pipe[1], Command({"sos"}));
  // A normal exit with status 1. Had SIGPIPE ended the tool, as it does by default, this would be
  // -1 and there would be no message.
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.errors, "keyquill-render: cannot write standard output: Broken pipe\n");
}

TEST_F(RenderTool, NotEnoughMemoryForTheImageIsSaidInWordsAndNothingIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
  // 16 MB of data: the program fits, the longest image alone (about 18 MB) does not.
  const fs::path output = captures_.Path() / "stdout";
  // Opened by hand because the command is a shell that sets the limit first, which Run() cannot
  // start: it puts the tool itself at the front.
  const int captured = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(captured, 0);
  // The limit is given in kB: 16384 of them are 16 MB. A zero is five dashes, the longest of the
  // digits, so forty at the longest unit give the largest image.
  const Outcome outcome =
      RunInto(captured, {"sh", "-c", "ulimit -d 16384 && exec \"$0\" \"$@\"", KEYQUILL_RENDER, "--unit", "110", "-o",
                         (folder() / "long.wav").string(), std::string(40, '0')});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.errors, "keyquill-render: Not enough memory for the sound\n");
  // The memory has to be there before the target is touched, so no file appears, not even an empty
  // one.
  EXPECT_EQ(FolderContents(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(output), "");
}

TEST_F(RenderTool, SoxReadsExactlyTheSamples) {
  const std::string file = (folder() / "sos.wav").string();
  ASSERT_EQ(Run({"-o", file, "sos"}).exitStatus, 0);
  const std::string raw = (folder() / "sos.raw").string();
  // soxi answers one question per call.
  const std::pair<std::string, std::string> fields[] = {
      {"-t", "wav"}, {"-c", "2"}, {"-r", "44100"}, {"-b", "16"}, {"-e", "Signed Integer PCM"}, {"-s", "127008"}};
  // The 127008 frames can be worked out: the leading gap is 3 units, each S 9, the O 15, with the
  // gaps after them, which makes 36 units of 80 ms at 3528 frames each.
  for (const auto& [option, expected] : fields) {
    FILE* pipe = popen(("soxi " + option + " '" + file + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    // An int, so that EOF stays distinct from a byte of value 255.
    for (int c; (c = fgetc(pipe)) != EOF;) answer += static_cast<char>(c);
    EXPECT_EQ(pclose(pipe), 0) << option;
    EXPECT_EQ(answer, expected + "\n") << option;
  }

  ASSERT_EQ(std::system(("sox '" + file + "' -t raw '" + raw + "'").c_str()), 0);
  // The samples start at byte 46, after the header. Raw output from sox has no header, so the two
  // must agree to the last byte.
  EXPECT_EQ(ReadFile(raw), ReadFile(file).substr(46));
}

// Streamed a piece at a time, to a file or to standard output, a transmission is its whole image.
TEST_F(RenderTool, WritesOneTransmissionOfAProgramme) {
  const fs::path programme = captures_.Path() / "programme";
  std::ofstream(programme) << "# a controller beacon\ntext VVV DE DL0ABC\nspeed 20 wpm; text JO62QM\npause 1 s\n"
                              "level -6 dB; carrier 3 s\nmessage\ntext DL0ABC 12V\n";
  const std::string controller = programme.string();
  const synthesis::Preset chain = synthesis::HfChainPreset("4U1UN", 0);
  const synthesis::Preset vhf = synthesis::VhfPreset("DL0ABC", "JO62QM", false);
  const std::string written = ReadFile(programme);
  struct Case {
    std::vector<std::string> arguments;
    std::string image;
  };
  // The programme has two messages, so turn 3 is the first one again. Without --turn the first
  // message is sent, and turn 5 of the chain is its fifth band. Options are tried both as two
  // words and with "=".
  const Case cases[] = {
      {{"--programme", controller}, ProgrammeImageOf(written)},
      {{"--programme", controller, "--turn", "2"}, ProgrammeImageOf(written, 2)},
      {{"--turn=3", "--programme=" + controller}, ProgrammeImageOf(written, 3)},
      {{"--preset", "hf-chain", "4U1UN"}, ProgrammeImageOf(chain.programme.messages[0])},
      {{"--preset", "hf-chain", "dl0abc", "--slot", "7", "--turn", "5"},
       ProgrammeImageOf(synthesis::HfChainPreset("DL0ABC", 7).programme.messages[4])},
      {{"--preset=vhf", "DL0ABC", "JO62QM"}, ProgrammeImageOf(vhf.programme.messages[0])},
      // The minute is the preset's, not a text to send.
      {{"--preset", "vhf", "DL0ABC", "JO62QM", "odd"}, ProgrammeImageOf(vhf.programme.messages[0])},
  };
  const std::string target = (folder() / "out.wav").string();
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.arguments);
    std::vector<std::string> toFile{"-o", target};
    toFile.insert(toFile.end(), c.arguments.begin(), c.arguments.end());
    const Outcome written = Run(toFile);
    EXPECT_EQ(written.exitStatus, 0) << shown << ": " << written.errors;
    EXPECT_TRUE(ReadFile(target) == c.image) << shown;
    // No -o this time: the tool streams to its standard output, which is a regular file here, and
    // the bytes must be the same as those written to the target.
    const Outcome streamed = Run(c.arguments, (folder() / "stdout").string());
    EXPECT_EQ(streamed.exitStatus, 0) << shown;
    EXPECT_TRUE(ReadFile(folder() / "stdout") == c.image) << shown;
  }
  // A programme of a plain text is the text's image, and what will not sound is named as for a TEXT.
  std::ofstream(programme) << "text dl0abc/b\n";
  // The programme file now holds a single text, so the expected image comes from ImageOf(), which
  // knows nothing of programmes.
  const Outcome plain = Run({"-o", "-", "--programme", controller});
  EXPECT_TRUE(plain.output == ImageOf("dl0abc/b"));
  EXPECT_EQ(plain.errors, "keyquill-render: warning: these characters will not sound: /\n");
}

TEST_F(RenderTool, ALiveFieldIsReadAfreshForEachTransmission) {
  const fs::path sensor = captures_.Path() / "volts";
  const fs::path programme = captures_.Path() / "programme";
  std::ofstream(programme) << "text DE DL0ABC; file " << sensor.string() << " 5 10min NA";
  const std::string target = (folder() / "out.wav").string();
  // Each call starts the tool anew with the same programme file, so a changed image can come from
  // nothing but the sensor file. The expected programme has the field's value as ordinary words,
  // with a word space before them.
  const auto renders = [&](const std::string& text, const std::string& warning) {
    const Outcome outcome = Run({"-o", target, "--programme", programme.string()});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, warning);
    EXPECT_TRUE(ReadFile(target) == ProgrammeImageOf("text DE DL0ABC " + text)) << text;
  };
  // The line end is not part of the value, and the "." does not sound without punctuation, so
  // "13.8" is sent as "138".
  std::ofstream(sensor) << "13.8\n";
  renders("138", "");
  std::ofstream(sensor) << "12.1\n";
  renders("121", "");
  fs::remove(sensor);
  // A missing file does not stop the transmission: the fallback is sent, the status stays 0 and
  // the warning says why.
  renders("NA", "keyquill-render: warning: field file " + sensor.string() + " is missing: sending \"NA\"\n");
}

TEST_F(RenderTool, AProgrammeThatCannotBeSentIsRefusedInOneLineAndNothingIsWritten) {
  const fs::path programme = captures_.Path() / "programme";
  const fs::path fifo = captures_.Path() / "fifo";
  // Nobody writes to this pipe, so a tool that opened it to read would hang until the 30 s in
  // ExitStatus() are over and fail with -1.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = captures_.Path() / "large";
  // One byte over the limit. The content is a single comment line, so the size has to be judged
  // before the parts, or the refusal would speak of a programme without any.
  std::ofstream(large) << std::string(synthesis::kLongestWrittenProgramme + 1, '#');
  struct Case {
    std::string written;  // into the programme file, unless empty
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::string file = programme.string();
  // The refusals come from several places: reading the programme, looking at its field files,
  // building a preset, and combining options that exclude each other. To the caller they look
  // alike.
  const Case cases[] = {
      {"text A\nbeep 3", {"--programme", file}, file + ": part 2, \"beep 3\": unknown part"},
      {"carrier 61 min", {"--programme", file}, "longer than the hour a programme may hold"},
      {"file /run/volts 41 1min X", {"--programme", file}, "a field is 1 to 40 characters long"},
      {"file " + fifo.string() + " 5 1min X", {"--programme", file}, "is a pipe (FIFO), not read"},
      {"file /dev/zero 5 1min X", {"--programme", file}, "is a device, not read"},
      {"", {"--programme", large.string()}, "a programme has at most 65536"},
      {"", {"--programme", (captures_.Path() / "none").string()}, "does not exist"},
      {"", {"--preset", "vhf", "DL0ABC", "JO62Q"}, "a Maidenhead locator has 4, 6 or 8"},
      {"", {"--preset", "hf-chain", "DL0ABC"}, "has no slot in the HF beacon chain; give its slot"},
      {"", {"--preset", "hf-chain", "DL0ABCDEFG", "--slot", "3"}, "longer than its slot of 10 s"},
      {"", {"--preset", "hf-chain", "4U1UN", "--slot", "19"}, "the HF chain has slots 1 to 18"},
      {"", {"--preset", "beacon", "DL0ABC"}, "--preset takes hf-chain CALL or vhf CALL LOCATOR"},
      {"", {"--preset", "vhf", "DL0ABC"}, "--preset vhf needs CALL and LOCATOR"},
      {"", {"--preset", "vhf", "DL0ABC", "JO62", "--preset", "vhf", "DL0ABC", "JO62"}, "--preset is given twice"},
      {"text A", {"--programme", file, "--preset", "vhf", "DL0ABC", "JO62"}, "--preset and --programme both given"},
      {"text A", {"--programme", file, "TEXT"}, "a TEXT and a programme both given"},
      {"text A", {"--programme", file, "--slot", "3"}, "--slot is for --preset hf-chain"},
  };
  const std::string target = (folder() / "out.wav").string();
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.arguments);
    // The file is rewritten for each case that uses it. Cases with an empty `written` name another
    // file or a preset, so what an earlier case left there does not matter to them.
    if (!c.written.empty()) std::ofstream(programme) << c.written;
    std::vector<std::string> withTarget{"-o", target};
    withTarget.insert(withTarget.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = Run(withTarget);
    // The same status as for bad arguments, even where the fault lies in a file's content; 1 is
    // left for sounds that could not be built or written.
    EXPECT_EQ(outcome.exitStatus, 2) << shown;
    EXPECT_NE(outcome.errors.find(c.said), std::string::npos) << shown << ": " << outcome.errors;
    EXPECT_TRUE(outcome.errors.starts_with("keyquill-render: ")) << shown;
    // A programme may have many lines, yet its refusal must stay on one, so a part quoted in it
    // cannot bring a line break along.
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << shown << ": " << outcome.errors;
    EXPECT_EQ(FolderContents(), std::vector<std::string>{}) << shown;
  }
}

}  // namespace
