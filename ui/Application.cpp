#include "ui/Application.h"

#include <QIcon>
#include <QMessageBox>

#include <exception>
#include <string>

namespace ui {

QString ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return QString::fromStdString(text);
}

void ShowErrorBox(std::string_view message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ErrorBoxText(message), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void ShowingFailures(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The sizes a title bar, a task bar or a window switcher draws a window's own icon in. A desktop that shows a
  // larger picture takes it from the icon theme, where the package installs every size, through keyquill.desktop.
  // The 128 and 256 pixel ones would cost a megabyte, and a twelfth of the time the window takes to appear, to
  // decode them and hand them to the X server.
  QIcon icon;
  for (const int size_px : {16, 32, 48, 64}) icon.addFile(QString(":/icons/keyquill-%1.png").arg(size_px));
  setWindowIcon(icon);
  // Lets the desktop match the windows with keyquill.desktop, for the task bar's name and icon.
  setDesktopFileName("keyquill");
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
    return false;
  }
}

}  // namespace ui
