#include "app/process/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace process {

bool OpenStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one: the lower ones are open by now.
    const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != descriptor) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

namespace {

// Shared libraries run their initialisers before main, and one that Hamlib loads (the INDI client) opens a socket
// pair in its own: it would take closed standard descriptors' numbers first. The program's preinit array runs before
// every library's initialiser; main's call then only finds out whether this one succeeded.
void OpenBeforeTheLibraries(int, char**, char**) { OpenStandardDescriptors(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const openBeforeTheLibraries)(int, char**, char**) =
    OpenBeforeTheLibraries;

}  // namespace
}  // namespace process
