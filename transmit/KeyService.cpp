/*
 * Turns a send request into one background keying that ends in one answer line. Arguments are
 * parsed on the caller's thread, so malformed ones throw there before a thread exists. Once the
 * keying has started, its outcome goes through say_ instead.
 */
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
  // The parsed marks are moved into the closure because Send returns while the keying runs, when
  // the text behind `arguments` may be gone.
  keying_.Start([this, number, keying = std::move(keying)](std::stop_token stop) {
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
    // Runs before KeyingThread clears busy_, so a join in Stop also waits for this answer.
    say_(answer);
  });
}

// The key goes up in this thread, before the keying has even woken.
void KeyService::Stop() { keying_.StopAndJoin(); }

}  // namespace transmit
