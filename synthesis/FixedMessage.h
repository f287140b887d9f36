#pragma once

#include <string>
#include <utility>

#include "synthesis/WaveBuilder.h"

namespace synthesis {

// Stand-ins for the window when the text is known in advance (a command line, a benchmark): the text never
// changes, progress goes nowhere and there are no events to run.
class FixedMessage final : public MessageSource {
 public:
  explicit FixedMessage(std::string text) : text_(std::move(text)) {}
  std::string CurrentText() const override { return text_; }

 private:
  std::string text_;
};

class NoProgress final : public ProgressSink {
 public:
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

class NoEvents final : public EventPump {
 public:
  void RunPendingEvents() override {}
};

}  // namespace synthesis
