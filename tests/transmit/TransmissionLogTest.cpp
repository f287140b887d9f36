// The transmission log: its lines, appends that take turns, and a file size limit that a line does not fit under.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/WaveBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/TransmissionLog.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using transmit::Report;
using transmit::SystemClock;

// 2026-12-15 14:30:00 UTC and some milliseconds.
SystemClock::time_point At(std::chrono::milliseconds after) {
  return std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 14h + 30min + after;
}

class TransmissionLog : public testing::Test {
 protected:
  testsupport::TemporaryFolder folder_;
  const fs::path log_ = folder_.Path() / "log.csv";
  // "e" at 80 ms a unit: 3 units before the tone, 1 of tone, 4 after, 0.64 s.
  const std::shared_ptr<const synthesis::MemoryImage> image_ =
      synthesis::BuildSound({80, 850, 30000, 0}, "e");
};

TEST_F(TransmissionLog, WritesOneCsvLinePerTransmission) {
  struct Case {
    Report report;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {{.ending = Report::Ending::Sent, .ptt_keyed = At(-300ms), .first_tone = At(12ms), .ptt_released = At(1s)},
       "e",
       "2026-12-15T14:30:00.012Z,e,0.640,2026-12-15T14:29:59.700Z,2026-12-15T14:30:01.000Z,sent,\n"},
      {{.ending = Report::Ending::Sent, .first_tone = At(0ms)}, "dl0abc/b",
       "2026-12-15T14:30:00.000Z,dl0abc/b,0.640,,,sent,\n"},
      // Quotes, commas and line breaks stay inside their field.
      {{.ending = Report::Ending::Failed, .message = "Sound device failed (ALSA \"radio\": Input/output error)"},
       "a,\"b\"", "2026-12-15T14:30:05.000Z,\"a,\"\"b\"\"\",,,,failed,\"Sound device failed (ALSA \"\"radio\"\": "
                  "Input/output error)\"\n"},
      {{.ending = Report::Ending::Stopped, .ptt_keyed = At(1s), .ptt_released = At(2s)}, "e",
       "2026-12-15T14:30:05.000Z,e,,2026-12-15T14:30:01.000Z,2026-12-15T14:30:02.000Z,stopped,\n"},
      {{.ending = Report::Ending::NothingToSend, .message = "Nothing to send"}, "", 
       "2026-12-15T14:30:05.000Z,,,,,nothing to send,Nothing to send\n"},
      {{.ending = Report::Ending::Busy, .message = "busy\nline"}, "e", "2026-12-15T14:30:05.000Z,e,,,,busy,\"busy\nline\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(transmit::LogLine(c.report, c.text, *image_, At(5s)), c.line);
}

TEST_F(TransmissionLog, ANewLogBeginsWithTheHeaderAndLinesAreAppended) {
  transmit::AppendToLog(log_, "first\n");
  transmit::AppendToLog(log_, "second\n");
  EXPECT_EQ(ReadFile(log_), std::string(transmit::kLogHeader) + "first\nsecond\n");
  // A file emptied by the keeper starts again with the header.
  fs::resize_file(log_, 0);
  transmit::AppendToLog(log_, "third\n");
  EXPECT_EQ(ReadFile(log_), std::string(transmit::kLogHeader) + "third\n");
}

TEST_F(TransmissionLog, WhatIsNoFileItCanAppendToFailsNamingThePath) {
  const fs::path fifo = folder_.Path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string says;
  };
  const Case cases[] = {
      {folder_.Path(), "not a regular file"},
      {fifo, "not a regular file"},
      {folder_.Path() / "missing" / "log.csv", "No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      transmit::AppendToLog(c.path, "line\n");
      ADD_FAILURE() << c.path << " taken";
    } catch (const transmit::LogError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Unable to add to the transmission log " + c.path.string() + ": " + c.says);
    }
  }
}

// Threads append as separate programs do, each with the file opened for itself.
TEST_F(TransmissionLog, AppendsTakingTurnsLoseNoLineAndMixNone) {
  constexpr int kWriters = 4, kLines = 300;
  std::vector<std::jthread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([this, writer] {
      for (int line = 0; line < kLines; ++line)
        transmit::AppendToLog(log_, "writer " + std::to_string(writer) + " line " + std::to_string(line) + " " +
                                        std::string(200, 'x') + "\n");
    });
  }
  writers.clear();
  std::istringstream lines(ReadFile(log_));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", transmit::kLogHeader);
  std::vector<int> next(kWriters, 0);
  while (std::getline(lines, line)) {
    int writer = -1, number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d ", &writer, &number), 2) << line;
    ASSERT_TRUE(writer >= 0 && writer < kWriters) << line;
    EXPECT_EQ(number, next[writer]++) << line;
    EXPECT_TRUE(line.ends_with(" " + std::string(200, 'x'))) << line;
  }
  EXPECT_EQ(next, std::vector<int>(kWriters, kLines));
}

// In a child process, which sets itself a file size limit and ignores SIGXFSZ as the programs do: a line that does
// not fit under the limit is cut off again and fails, and the lines before it stay.
TEST_F(TransmissionLog, ALineThatDoesNotFitIsCutOffAndFails) {
  const std::string line(120, 'l');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{300, 300};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    try {
      transmit::AppendToLog(log_, line + "\n");  // the header and one line: 192 bytes
      transmit::AppendToLog(log_, line + "\n");  // 313 with it
    } catch (const transmit::LogError& error) {
      _exit(std::string(error.what()).ends_with(": File too large") ? 0 : 11);
    }
    _exit(12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(log_), std::string(transmit::kLogHeader) + line + "\n");
}

}  // namespace
