#include "app/process/Diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>

namespace process {
namespace {

template <class Number>
bool ParseDecimal(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// Whether the file open as `descriptor` is the one that `journal_stream` ("DEVICE:INODE", decimal, as the service
// manager sets JOURNAL_STREAM) names.
bool IsJournalStream(int descriptor, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const std::size_t colon = text.find(':');
  dev_t device = 0;
  ino_t inode = 0;
  if (colon == std::string_view::npos || !ParseDecimal(text.substr(0, colon), device) ||
      !ParseDecimal(text.substr(colon + 1), inode))
    return false;
  struct stat status {};
  return fstat(descriptor, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// Standard error stays the same file for the program's life, so this is asked once.
bool StandardErrorIsTheJournal() {
  static const bool journal = IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  return journal;
}

void Report(std::string_view priority, std::string_view program, std::string_view message) {
  std::string line = StandardErrorIsTheJournal() ? std::string(priority) : std::string();
  line.append(program).append(": ").append(message).append("\n");
  // One write of the whole line, so that lines from two threads never mix.
  std::cerr << line << std::flush;
}

}  // namespace

void ReportError(std::string_view program, std::string_view message) { Report("<3>", program, message); }

void ReportWarning(std::string_view program, std::string_view message) {
  Report("<4>", program, "warning: " + std::string(message));
}

}  // namespace process
