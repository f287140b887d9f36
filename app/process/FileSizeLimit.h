#pragma once

namespace process {

// A write past the process's file size limit (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, which by default ends the
// program in the middle of the write. Ignored, the write fails with EFBIG instead, and the program says so as it
// does for a full disk. Call in main; returns false if it could not be set.
bool IgnoreFileSizeLimitSignal();

}  // namespace process
