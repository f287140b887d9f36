#include "ui/Application.h"

#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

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

  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  auto* handed = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
  connect(handed, &QSocketNotifier::activated, this, &Application::RunHandedWork);
}

Application::~Application() { close(wake_); }

void Application::RunOnWindowsThread(std::function<void()> work) {
  auto* application = static_cast<Application*>(QCoreApplication::instance());
  {
    const std::lock_guard lock(application->mutex_);
    application->handed_.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(application->wake_, &one, sizeof one);
}

void Application::RunHandedWork() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read_bytes = read(wake_, &count, sizeof count);
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(mutex_);
      if (handed_.empty()) return;
      work = std::move(handed_.front());
      handed_.pop_front();
    }
    ShowingFailures(work);
  }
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
