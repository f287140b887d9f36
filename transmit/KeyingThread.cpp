/*
 * Runs one callable at a time on a replaceable thread, with busy_ telling a running keying from
 * one merely awaiting its join.
 */
#include "transmit/KeyingThread.h"

#include <utility>

#include "transmit/TransmitError.h"

namespace transmit {

void KeyingThread::Start(std::function<void(std::stop_token)> keying) {
  const std::lock_guard lock(mutex_);
  if (busy_) throw TransmitError("a keying is under way: stop it first");
  // Cannot deadlock under the lock: busy_ is false only once the old thread has finished with the
  // mutex.
  if (thread_.joinable()) thread_.join();  // ended, its answer given
  busy_ = true;
  thread_ = std::jthread([this, keying = std::move(keying)](std::stop_token stop) {
    keying(stop);
    const std::lock_guard ended(mutex_);
    busy_ = false;
  });
}

void KeyingThread::RequestStop() {
  const std::lock_guard lock(mutex_);
  thread_.request_stop();
}

void KeyingThread::StopAndJoin() {
  std::jthread keying;
  {
    const std::lock_guard lock(mutex_);
    keying = std::move(thread_);
  }
  keying.request_stop();
  // Not joinable when nothing was started or an earlier stop took the thread.
  if (keying.joinable()) keying.join();
}

}  // namespace transmit
