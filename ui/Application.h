#pragma once

#include <QApplication>
#include <QString>

#include <string_view>

namespace ui {

// The text of the default error box: the message, with a full stop added when its last character sorts after ".".
QString ErrorBoxText(std::string_view message);

// Shows `message` in the default error box (titled with the application's name, error icon, OK button) over the
// active window, and returns when it has been closed. For handlers that catch a failure themselves.
void ShowErrorBox(std::string_view message);

// The application object. Qt lets no exception pass through its event loop, so an exception that escapes a
// handler is caught here, where each event is delivered: its message goes to the default error box and the event
// loop goes on.
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
