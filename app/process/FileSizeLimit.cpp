/*
 * Sets SIGXFSZ to ignored for the whole process, every thread included.
 */
#include "app/process/FileSizeLimit.h"

#include <signal.h>

namespace process {

bool IgnoreFileSizeLimitSignal() { return signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }

}  // namespace process
