#include "transmit/KeyLine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "synthesis/ToneSynthesizer.h"
#include "transmit/Ptt.h"

namespace transmit {
namespace {

using std::chrono::nanoseconds;

// Low among real-time priorities: above every ordinary thread, below the kernel's threaded interrupts (50).
constexpr int kKeyingPriority = 10;
// The precise sleep to an instant starts this long before it; until then the thread waits on the stop.
constexpr nanoseconds kFinalApproach = std::chrono::milliseconds(2);

int BitOf(ModemLine line) { return line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS; }

std::string Reason(int error) { return std::strerror(error); }

// Why an open failed, with what to do about it.
[[noreturn]] void ThrowOpenFailure(const std::string& port, int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      throw RigRefused(port + " may not be opened by this user: serial ports belong to the dialout group; " +
                       "sudo adduser $USER dialout and log in again");
    case ENOENT:
    case ENODEV:
    case ENXIO:
      throw RigRefused(port + " does not exist: check the key port's name and that the adapter is plugged in");
    case EBUSY:
      throw RigRefused(port + " is taken by another program: close it, or key another port");
    default: throw TransmitError(port + " cannot be opened: " + Reason(error));
  }
}

// Raises the calling thread to SCHED_FIFO for as long as it lives, where RLIMIT_RTPRIO (or CAP_SYS_NICE) allows;
// otherwise it does nothing, and the keying runs as well as an ordinary thread can.
class RealtimePriority {
 public:
  RealtimePriority() {
    if (pthread_getschedparam(pthread_self(), &policy_, &parameter_) != 0) return;
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    const int allowed = limit.rlim_cur == RLIM_INFINITY ? kKeyingPriority : static_cast<int>(limit.rlim_cur);
    // A limit of 0 still lets a privileged program through; the kernel decides.
    const sched_param raised{.sched_priority = std::clamp(allowed, 1, kKeyingPriority)};
    raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &raised) == 0;
  }
  ~RealtimePriority() {
    if (raised_) pthread_setschedparam(pthread_self(), policy_, &parameter_);
  }
  RealtimePriority(const RealtimePriority&) = delete;
  RealtimePriority& operator=(const RealtimePriority&) = delete;

  bool Raised() const { return raised_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param parameter_{};
  bool raised_ = false;
};

timespec TimespecOf(KeyLine::Clock::time_point at) {
  const auto since = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds(since - seconds).count())};
}

// The precise sleep to an instant: clock_nanosleep on the absolute instant of CLOCK_MONOTONIC (which steady_clock is).
void SleepUntil(KeyLine::Clock::time_point at) {
  const timespec until = TimespecOf(at);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

// The time from the first key-down to a mark `frames` after it, exact to the nanosecond, without overflow for
// any sound.
nanoseconds AfterFirst(int64_t frames) {
  constexpr int64_t rate = synthesis::kFramesPerSecond;
  return std::chrono::seconds(frames / rate) + nanoseconds((frames % rate) * 1'000'000'000 / rate);
}

void CheckMarks(std::span<const synthesis::KeyMark> marks) {
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].down != (i % 2 == 0))
      throw std::invalid_argument("Key mark " + std::to_string(i) + " is a key-" + (marks[i].down ? "down" : "up") +
                                  " where a key-" + (i % 2 == 0 ? "down" : "up") + " is due");
    if (i > 0 && marks[i].frame < marks[i - 1].frame)
      throw std::invalid_argument("Key mark " + std::to_string(i) + " at frame " + std::to_string(marks[i].frame) +
                                  " comes before the one before it");
  }
  if (marks.size() % 2 != 0) throw std::invalid_argument("The last key mark is a key-down: the key would be left down");
}

}  // namespace

std::string_view NameOf(ModemLine line) { return line == ModemLine::Dtr ? "DTR" : "RTS"; }

KeyLine::KeyLine(std::string port) : port_(std::move(port)) {
  fd_ = open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) ThrowOpenFailure(port_, errno);
  const auto fail = [this](auto error) {
    close(fd_);
    throw error;
  };
  // Taken by another program that locks its port (as serial tools do), or that opened it for itself alone.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fail(RigRefused(port_ + " is taken by another program: close it, or key another port"));
    fail(TransmitError("The lock on " + port_ + " cannot be taken: " + Reason(errno)));
  }
  // The lines the open asserted go down before anything else is asked of the port.
  const int both = TIOCM_DTR | TIOCM_RTS;
  const bool released = ioctl(fd_, TIOCMBIC, &both) == 0;
  const int releaseError = errno;
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0)
    fail(RigRefused(port_ + " is not a serial port: give the serial port the key is wired to (/dev/ttyS0, " +
                    "/dev/ttyUSB0)"));
  if (!released)
    fail(TransmitError("The DTR and RTS lines of " + port_ + " cannot be released: " + Reason(releaseError)));
  if (!(settings.c_cflag & HUPCL)) {
    settings.c_cflag |= HUPCL;
    if (tcsetattr(fd_, TCSANOW, &settings) != 0)
      fail(TransmitError("HUPCL cannot be set on " + port_ + ": " + Reason(errno)));
  }
  ioctl(fd_, TIOCEXCL);  // another program's open now fails, rather than asserting the lines under the key
}

KeyLine::~KeyLine() {
  const std::lock_guard lock(mutex_);
  const int both = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd_, TIOCMBIC, &both);
  close(fd_);
}

bool KeyLine::Change(ModemLine line, bool asserted) {
  const int bit = BitOf(line);
  return ioctl(fd_, asserted ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

void KeyLine::Set(ModemLine line, bool asserted) {
  const std::lock_guard lock(mutex_);
  if (!Change(line, asserted))
    throw TransmitError("The " + std::string(NameOf(line)) + " line of " + port_ + " cannot be " +
                        (asserted ? "asserted" : "released") + ": " + Reason(errno));
}

KeyingResult KeyLine::Send(ModemLine line, std::span<const synthesis::KeyMark> marks,
                           Clock::time_point first_key_down_at, std::stop_token stop) {
  CheckMarks(marks);
  // Marks that came after their first instant are keyed late and whole, not with their first element cut short.
  first_key_down_at = std::max(first_key_down_at, Clock::now());
  KeyingResult result;
  // Each mark is awaited on `woken` up to kFinalApproach before its instant, so that a stop is seen at once, and
  // then with clock_nanosleep: two wake-ups an edge and none between. The stop releases the key itself, from the
  // thread that asks, and wakes the keying; once `stopped` is set (under mutex_) no edge follows.
  bool stopped = false;
  std::condition_variable woken;  // outlives `release`, whose destructor waits for a callback under way
  const std::stop_callback release(stop, [&] {
    {
      const std::lock_guard lock(mutex_);
      stopped = true;
      Change(line, false);
    }
    woken.notify_all();
  });
  const RealtimePriority priority;
  result.realtime = priority.Raised();
  for (const synthesis::KeyMark& mark : marks) {
    const Clock::time_point at = first_key_down_at + AfterFirst(mark.frame - marks.front().frame);
    std::unique_lock lock(mutex_);
    if (!woken.wait_until(lock, at - kFinalApproach, [&] { return stopped; })) {
      lock.unlock();
      SleepUntil(at);
      lock.lock();
    }
    if (stopped) {
      result.ending = KeyingResult::Ending::Stopped;
      return result;
    }
    if (!Change(line, mark.down)) {
      const int error = errno;
      Change(line, false);
      result.ending = KeyingResult::Ending::Failed;
      result.message = "The key line (" + std::string(NameOf(line)) + ") of " + port_ +
                       " was lost mid-message: " + Reason(error) + "; check the cable and the adapter";
      return result;
    }
  }
  return result;
}

}  // namespace transmit
