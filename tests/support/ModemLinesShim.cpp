// A fake of a serial port's modem lines on a pseudo-terminal, loaded with LD_PRELOAD into the program under test, so
// that a test can stand a pty in for the port that keys a transmitter. A pty has no modem lines: the kernel answers
// TIOCMGET and the rest with an error. This shim answers them for every pty slave (/dev/pts/N) instead:
//
//   TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC  the output lines DTR and RTS as the program set them, the input lines CD,
//                                           CTS, DSR and RI as the test set them; setting the inputs is ignored
//   TIOCMIWAIT                              returns once one of the input lines asked for changes
//   open()                                  raises DTR and RTS, as Linux does on every open of a serial port
//   close()                                 drops them on the device's last close when HUPCL is set, as Linux does
//
// Three environment variables, read at each use, so that a test can name new files between its cases:
//
//   KEYQUILL_MODEM_EDGES   a file each change of an output line is appended to, one line per edge:
//                          "<CLOCK_MONOTONIC nanoseconds> <DTR|RTS> <1|0>", 1 for asserted; none when unset
//   KEYQUILL_MODEM_INPUTS  a file naming the input lines that are asserted, separated by spaces ("CD CTS"); read at
//                          every TIOCMGET. The word LOST makes every modem-line request fail with EIO, as it does on a
//                          USB adapter pulled out. A missing file asserts none.
//   KEYQUILL_MODEM_ALIAS   "<path>=<pty slave>": an open() of exactly <path> opens the pty slave instead, for a
//                          program that takes only a serial port's name under /dev (cwdaemon's "ttyS0")
//
// The outputs are kept per device in this process only; a SIGKILL's close by the kernel is not seen.
// tests/support/ModemLines.h reads the edge log and writes the inputs file.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Unix98 pty slaves have majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
constexpr int kOutputLines = TIOCM_DTR | TIOCM_RTS;
constexpr int kInputLines = TIOCM_CD | TIOCM_CTS | TIOCM_DSR | TIOCM_RI;
constexpr int kLost = -1;
constexpr long kInputPoll_ns = 2'000'000;

struct Port {
  dev_t device = 0;
  int outputs = 0;
  int open_count = 0;
};

constexpr int kPortCount = 16;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
Port ports[kPortCount];

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using IoctlFunction = int (*)(int, unsigned long, ...);
using OpenFunction = int (*)(const char*, int, ...);
using CloseFunction = int (*)(int);

IoctlFunction RealIoctl() {
  static const auto real = Next<IoctlFunction>("ioctl");
  return real;
}

bool IsPtySlave(int fd, dev_t& device) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned deviceMajor = major(status.st_rdev);
  device = status.st_rdev;
  return deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor;
}

// The port of a device, made on first use; called with the mutex held.
Port& PortOf(dev_t device) {
  for (Port& port : ports)
    if (port.device == device) return port;
  for (Port& port : ports) {
    if (port.device == 0) {
      port.device = device;
      return port;
    }
  }
  return ports[kPortCount - 1];  // more ports than any test opens: share the last
}

void LogEdge(const char* line, bool asserted) {
  const char* path = std::getenv("KEYQUILL_MODEM_EDGES");
  if (path == nullptr || *path == '\0') return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%lld %s %d\n",
                                   static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec, line,
                                   asserted ? 1 : 0);
  static const auto realOpen = Next<OpenFunction>("open");
  const int fd = realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, static_cast<size_t>(length)) != length) {}  // a test that finds the edge missing says so
  Next<CloseFunction>("close")(fd);
}

// Sets the output lines, logging each that changes; called with the mutex held.
void SetOutputs(Port& port, int outputs) {
  outputs &= kOutputLines;
  const int changed = port.outputs ^ outputs;
  port.outputs = outputs;
  if (changed & TIOCM_DTR) LogEdge("DTR", outputs & TIOCM_DTR);
  if (changed & TIOCM_RTS) LogEdge("RTS", outputs & TIOCM_RTS);
}

// The input lines the test has asserted, or kLost.
int ReadInputs() {
  const char* path = std::getenv("KEYQUILL_MODEM_INPUTS");
  if (path == nullptr || *path == '\0') return 0;
  static const auto realOpen = Next<OpenFunction>("open");
  const int fd = realOpen(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[256];
  const ssize_t length = read(fd, text, sizeof text - 1);
  Next<CloseFunction>("close")(fd);
  text[length > 0 ? length : 0] = '\0';
  int inputs = 0;
  const char* separators = " \t\r\n,";
  char* state = nullptr;
  for (char* word = strtok_r(text, separators, &state); word != nullptr; word = strtok_r(nullptr, separators, &state)) {
    if (std::strcmp(word, "LOST") == 0) return kLost;
    if (std::strcmp(word, "CD") == 0) inputs |= TIOCM_CD;
    if (std::strcmp(word, "CTS") == 0) inputs |= TIOCM_CTS;
    if (std::strcmp(word, "DSR") == 0) inputs |= TIOCM_DSR;
    if (std::strcmp(word, "RI") == 0) inputs |= TIOCM_RI;
  }
  return inputs;
}

int FakeModemRequest(dev_t device, unsigned long request, int* lines) {
  const int inputs = ReadInputs();
  if (inputs == kLost) {
    errno = EIO;
    return -1;
  }
  if (request == TIOCMIWAIT) {
    const int mask = static_cast<int>(reinterpret_cast<intptr_t>(lines)) & kInputLines;
    for (int now = inputs; ; ) {
      const timespec poll{0, kInputPoll_ns};
      nanosleep(&poll, nullptr);
      const int next = ReadInputs();
      if (next == kLost) {
        errno = EIO;
        return -1;
      }
      if ((next ^ now) & mask) return 0;
      now = next;
    }
  }
  if (lines == nullptr) {
    errno = EFAULT;
    return -1;
  }
  pthread_mutex_lock(&mutex);
  Port& port = PortOf(device);
  switch (request) {
    case TIOCMGET: *lines = port.outputs | inputs; break;
    case TIOCMSET: SetOutputs(port, *lines); break;
    case TIOCMBIS: SetOutputs(port, port.outputs | *lines); break;
    case TIOCMBIC: SetOutputs(port, port.outputs & ~*lines); break;
  }
  pthread_mutex_unlock(&mutex);
  return 0;
}

void Opened(int fd) {
  dev_t device;
  if (fd < 0 || !IsPtySlave(fd, device)) return;
  pthread_mutex_lock(&mutex);
  Port& port = PortOf(device);
  ++port.open_count;
  SetOutputs(port, port.outputs | kOutputLines);
  pthread_mutex_unlock(&mutex);
}

// The pty slave KEYQUILL_MODEM_ALIAS names for `path`, or `path` itself.
const char* Unaliased(const char* path) {
  const char* alias = std::getenv("KEYQUILL_MODEM_ALIAS");
  if (alias == nullptr || path == nullptr) return path;
  const char* equals = std::strchr(alias, '=');
  if (equals == nullptr) return path;
  const auto nameLength = static_cast<size_t>(equals - alias);
  const bool named = std::strlen(path) == nameLength && std::strncmp(path, alias, nameLength) == 0;
  return named ? equals + 1 : path;
}

// open() through the next definition of `real`, with the mode when the flags say that one follows.
int OpenThrough(OpenFunction real, const char* path, int flags, va_list arguments) {
  const bool withMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  const int fd = real(Unaliased(path), flags, withMode ? va_arg(arguments, mode_t) : 0);
  Opened(fd);
  return fd;
}

}  // namespace

extern "C" {

// Tells a test that the shim is loaded (tests/support/ModemLines.h).
__attribute__((visibility("default"))) int keyquill_modem_lines_shim = 1;

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  dev_t device;
  const bool modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC ||
                     request == TIOCMIWAIT;
  if (modem && IsPtySlave(fd, device)) return FakeModemRequest(device, request, static_cast<int*>(argument));
  return RealIoctl()(fd, request, argument);
}

int open(const char* path, int flags, ...) {
  static const auto real = Next<OpenFunction>("open");
  va_list arguments;
  va_start(arguments, flags);
  const int fd = OpenThrough(real, path, flags, arguments);
  va_end(arguments);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static const auto real = Next<OpenFunction>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const int fd = OpenThrough(real, path, flags, arguments);
  va_end(arguments);
  return fd;
}

int close(int fd) {
  dev_t device;
  if (IsPtySlave(fd, device)) {
    termios settings;
    const bool hangUp = tcgetattr(fd, &settings) == 0 && (settings.c_cflag & HUPCL);
    pthread_mutex_lock(&mutex);
    Port& port = PortOf(device);
    if (port.open_count > 0 && --port.open_count == 0 && hangUp) SetOutputs(port, 0);
    pthread_mutex_unlock(&mutex);
  }
  static const auto real = Next<CloseFunction>("close");
  return real(fd);
}

}  // extern "C"
