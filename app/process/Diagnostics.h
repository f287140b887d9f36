#pragma once

#include <string_view>

namespace process {

// A program's messages on standard error, one line each: "<program>: <message>", a warning's with "warning: " before
// the message. Where standard error is the journal's stream (a systemd service's: JOURNAL_STREAM names its device
// and inode), each line begins with its syslog priority as sd-daemon(3) describes, "<3>" for an error and "<4>" for
// a warning, so that the journal files and colours it as one instead of as the plain information of a report line.
void ReportError(std::string_view program, std::string_view message);
void ReportWarning(std::string_view program, std::string_view message);

}  // namespace process
