#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace transmit {

// The rig program's one keying at a time, on a thread of its own so that the program goes on answering meanwhile.
class KeyingThread {
 public:
  KeyingThread() = default;
  ~KeyingThread() { StopAndJoin(); }
  KeyingThread(const KeyingThread&) = delete;
  KeyingThread& operator=(const KeyingThread&) = delete;

  // Starts `keying`, which gives its own answer; throws TransmitError while another keying is under way.
  void Start(std::function<void(std::stop_token)> keying);
  // Asks the keying under way to stop, without waiting for it.
  void RequestStop();
  // Asks it to stop and waits until it has ended. Joined outside the lock, which the keying takes as it ends.
  void StopAndJoin();

 private:
  std::mutex mutex_;  // guards what follows
  std::jthread thread_;
  bool busy_ = false;
};

}  // namespace transmit
