#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>

#include <string>

#include "synthesis/MessageText.h"
#include "synthesis/WaveBuilder.h"

namespace ui {

// What the image builder needs from the main window: the message box's text, read afresh every time (it may be
// edited while events run during the build), the progress bar, and the application's event loop.

class LineEditMessage final : public synthesis::MessageSource {
 public:
  explicit LineEditMessage(const QLineEdit& edit) : edit_(edit) {}
  // One byte per character as the box shows it, as a command line's text is taken: a character outside Latin-1
  // becomes a byte that no character set codes, so it never goes out as the code of another.
  std::string CurrentText() const override { return synthesis::FromUtf8(edit_.text().toStdString()).bytes; }

 private:
  const QLineEdit& edit_;
};

class ProgressBarProgress final : public synthesis::ProgressSink {
 public:
  explicit ProgressBarProgress(QProgressBar& bar) : bar_(bar) {}
  void SetMaximum(int maximum) override { bar_.setMaximum(maximum); }
  void SetPosition(int position) override { bar_.setValue(position); }

 private:
  QProgressBar& bar_;
};

class ApplicationEvents final : public synthesis::EventPump {
 public:
  void RunPendingEvents() override { QApplication::processEvents(); }
};

}  // namespace ui
