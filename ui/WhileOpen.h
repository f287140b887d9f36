#pragma once

#include <memory>
#include <utility>

#include "transmit/Transmitter.h"
#include "ui/Application.h"

namespace ui {

// A transmitter's answer, handed back to the windows' thread and given to `ended` there if `open` is still alive:
// a dialog closed meanwhile is not called back.
inline transmit::Transmitter::Done WhileOpen(std::weak_ptr<void> open, transmit::Transmitter::Done ended) {
  return [open = std::move(open), ended = std::move(ended)](const transmit::Report& report) {
    Application::RunOnWindowsThread([open, ended, report] {
      if (open.lock()) ended(report);
    });
  };
}

}  // namespace ui
