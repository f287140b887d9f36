#include "ui/BlockingJob.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace ui {

void RunBlockingJob(const std::function<void()>& job) {
  QEventLoop loop;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    // Delivered by the loop below, even if the job ended before the loop began.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // ExcludeUserInputEvents holds back mouse, keyboard and touch input and, on X11 and Wayland, the window manager's
  // close request, in the order they came, until the event loop is next run without it; X11ExcludeTimers (honoured
  // by every Unix event dispatcher, not only X11's) keeps every timer of this thread from firing, Timer1's ticks
  // included. Pings, exposures and the window's own repaints pass.
  loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ui
