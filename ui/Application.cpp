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
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QString(":/icons/keyquill-%1.png").arg(size));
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
