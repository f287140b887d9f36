#include "app/process/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace process {
namespace {

// Every signal whose default action ends the program and that comes from outside it: the four a terminal, a session
// or a service manager sends, those a user's kill or a timer sends, SIGXCPU at the CPU time limit (which SIGKILL
// follows at the hard limit), and the real-time ones. Left out: a fault of the program's own (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGABRT), after which it cannot be trusted to go on, and which the rig program
// outlives to release PTT; SIGPIPE and SIGXFSZ, ignored, so that the write fails instead.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT})
    sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

bool StopSignals::Hold() {
  const sigset_t set = StopSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 && signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

StopSignals::StopSignals(std::function<void(int)> on_signal) {
  const sigset_t set = StopSet();
  signals_ = signalfd(-1, &set, SFD_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (signals_ < 0 || wake_ < 0) {
    const int error = errno;
    if (signals_ >= 0) close(signals_);
    if (wake_ >= 0) close(wake_);
    throw std::system_error(error, std::generic_category(), "cannot take stop signals");
  }
  try {
    thread_ = std::thread([this, on_signal = std::move(on_signal)] {
      for (;;) {
        pollfd ready[] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) continue;
        if (ready[1].revents != 0) return;
        signalfd_siginfo info{};
        if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
          on_signal(static_cast<int>(info.ssi_signo));
      }
    });
  } catch (const std::system_error& error) {
    close(signals_);
    close(wake_);
    throw std::system_error(error.code(), "Not enough memory to start the thread that takes the stop signals");
  }
}

StopSignals::~StopSignals() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  // The thread still polls both descriptors until it is joined.
  thread_.join();
  close(signals_);
  close(wake_);
}

}  // namespace process
