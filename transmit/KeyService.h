#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "transmit/KeyLine.h"
#include "transmit/KeyingThread.h"

namespace transmit {

// The key line's part of the rig program: its send and stop requests (RigProtocol.h), each keying on a thread of
// its own so that the program goes on answering meanwhile.
class KeyService {
 public:
  // `say` writes one answer line; it is called from the keying thread too, so it must be safe to call from two.
  KeyService(KeyLine& key_line, ModemLine line, std::function<void(const std::string&)> say)
      : keyLine_(key_line), line_(line), say_(std::move(say)) {}
  KeyService(const KeyService&) = delete;
  KeyService& operator=(const KeyService&) = delete;

  // Starts the keying of a send request's arguments, answered "<number> ok" or "<number> error <reason>" when it
  // ends. Throws TransmitError, for the caller to answer at once, when it cannot start.
  void Send(unsigned long number, std::string_view arguments);
  // The key up at once; the keying under way, if any, has been answered when this returns.
  void Stop();

 private:
  KeyLine& keyLine_;
  ModemLine line_;
  std::function<void(const std::string&)> say_;
  KeyingThread keying_;  // last, so that it ends before what it uses
};

}  // namespace transmit
