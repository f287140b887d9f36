#pragma once

#include <functional>
#include <thread>

namespace process {

// SIGTERM, SIGINT, SIGHUP and SIGQUIT (a service manager's stop, Ctrl+C, a closed terminal or SSH session, Ctrl+\),
// and every other signal that would end the program from outside (SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, the real-time
// ones...), as a request to stop, so that a program ends as it chooses, PTT released, whichever one comes. They are
// held back from every thread and taken by a thread of their own, so that the program acts on them with all it has,
// not with the little a signal handler may call. SIGPIPE is ignored, as a program that writes to pipes and sockets
// does: a write to one whose reader has gone fails instead. SIGTSTP and SIGSTOP stop the program as they would: the
// rig program releases a keying that outlives its time.
class StopSignals {
 public:
  // Holds the signals back in the calling thread and in every thread it makes from now on, and ignores SIGPIPE. Call
  // first in main, before any thread is made (a library's included). Returns false if the mask could not be set.
  static bool Hold();

  // Calls `on_signal` with the signal's number, on the signals' thread, for each of them that comes. Throws
  // std::system_error, saying what could not be had (a descriptor, memory for the thread).
  explicit StopSignals(std::function<void(int signal_number)> on_signal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  int signals_ = -1;  // a signalfd of them
  int wake_ = -1;     // an eventfd that ends the thread
  std::thread thread_;
};

}  // namespace process
