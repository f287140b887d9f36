#pragma once

#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

#include "transmit/TransmitError.h"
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

// Opens `station` on the transmitter (its rig, and the busy input it hears the channel through) from a thread of its
// own, since opening may wait for a rig, and hands `opened` a report, Sent or Failed with why, as WhileOpen does.
// The thread is to be ended (stopped and joined) before `open` goes.
inline std::jthread OpenStation(transmit::Transmitter& transmitter, transmit::Station station,
                                std::weak_ptr<void> open, transmit::Transmitter::Done opened) {
  return std::jthread([&transmitter, station = std::move(station),
                       done = WhileOpen(std::move(open), std::move(opened))](std::stop_token stop) {
    transmit::Report report{.ending = transmit::Report::Ending::Sent};
    try {
      transmitter.Open(station, stop);
    } catch (const transmit::TransmitError& error) {
      report = {.ending = transmit::Report::Ending::Failed, .message = error.what()};
    }
    done(report);
  });
}

}  // namespace ui
