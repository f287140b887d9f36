#include "transmit/KeyService.h"

#include <stdexcept>

#include "transmit/KeyMarksText.h"
#include "transmit/RigProtocol.h"
#include "transmit/TransmitError.h"

namespace transmit {

void KeyService::Send(unsigned long number, std::string_view arguments) {
  KeyMarksText keying;
  try {
    keying = ParseKeyMarks(arguments);
  } catch (const std::invalid_argument& error) {
    throw TransmitError(error.what());
  }
  const std::lock_guard lock(mutex_);
  if (busy_) throw TransmitError("a keying is under way: stop it first");
  if (keying_.joinable()) keying_.join();  // ended, its answer given
  busy_ = true;
  keying_ = std::jthread([this, number, keying = std::move(keying)](std::stop_token stop) {
    std::string answer = std::to_string(number) + " ";
    try {
      const KeyingResult result = keyLine_.Send(line_, keying.marks, keying.first_key_down_at, stop);
      switch (result.ending) {
        case KeyingResult::Ending::Sent: answer += protocol::kOk; break;
        case KeyingResult::Ending::Stopped:
          answer += std::string(protocol::kError) + " " + std::string(protocol::kStopped);
          break;
        case KeyingResult::Ending::Failed: answer += std::string(protocol::kError) + " " + result.message; break;
      }
    } catch (const std::invalid_argument& error) {
      answer += std::string(protocol::kError) + " " + error.what();
    }
    say_(answer);
    const std::lock_guard ended(mutex_);
    busy_ = false;
  });
}

void KeyService::Stop() {
  std::jthread keying;
  {
    const std::lock_guard lock(mutex_);
    keying = std::move(keying_);
  }
  keying.request_stop();  // the key goes up in this thread, before the keying has even woken
  if (keying.joinable()) keying.join();
}

}  // namespace transmit
