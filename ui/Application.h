#pragma once

#include <QApplication>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace ui {

// The text of the default error box: the message, with a full stop added when its last character sorts after ".".
QString ErrorBoxText(std::string_view message);

// Shows `message` in the default error box (titled with the application's name, error icon, OK button) over the
// active window, and returns when it has been closed. For handlers that catch a failure themselves.
void ShowErrorBox(std::string_view message);

// Runs `handler` and shows the message of an exception it throws in the default error box. Handlers that Qt calls
// from deep inside its own code (close events, dialogs ending) catch here: Qt is built without exception support,
// so an exception crossing its frames would skip their clean-up on the way to Application::notify.
void ShowingFailures(const std::function<void()>& handler);

// Connects `signal` of `sender` to `handler`, a member function of `receiver` (or a function without arguments), so
// that an exception the handler throws is shown in the default error box (ShowingFailures) before it can reach
// Qt's frames, whose clean-up it would skip, leaking what they hold.
template <class Sender, class Signal, class Receiver, class... Arguments>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)(Arguments...)) {
  return QObject::connect(sender, signal, receiver, [receiver, handler](Arguments... arguments) {
    ShowingFailures([&] { (receiver->*handler)(arguments...); });
  });
}
template <class Sender, class Signal, class Handler>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, QObject* context, Handler handler) {
  return QObject::connect(sender, signal, context, [handler] { ShowingFailures(handler); });
}

// The application object. Qt lets no exception pass through its event loop, so an exception that still escapes a
// handler is caught here, where each event is delivered, as a last resort: its message goes to the default error
// box and the event loop goes on, but Qt's frames on the way have skipped their clean-up. Handlers catch their own
// failures (ConnectHandler, ShowingFailures).
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  ~Application() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Hands `work` from any thread (the transmitter's, the stop signals') to the event loop of the windows' thread,
  // where it runs in the order handed, in whatever event loop runs then, a modal dialog's or a transmission's
  // included. Only a lock and an eventfd are used on the way: no Qt call is made on the other thread.
  static void RunOnWindowsThread(std::function<void()> work);

 private:
  void RunHandedWork();

  int wake_ = -1;  // an eventfd, readable while work waits
  std::mutex mutex_;
  std::deque<std::function<void()>> handed_;
};

}  // namespace ui
