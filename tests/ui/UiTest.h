#pragma once

// What the window tests share: a settings file of their own, the windows as the program creates them, and a way
// to act on a modal window from inside its event loop.

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "settings/SettingsFile.h"
#include "transmit/Transmitter.h"
#include "ui/Application.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

namespace uitest {

// The settings file lives in a fresh temporary folder for as long as this object does.
class TemporarySettings {
 public:
  TemporarySettings() { settings::UseSettingsFile(Path()); }
  ~TemporarySettings() { settings::UseSettingsFile({}); }

  std::filesystem::path Folder() const { return folder_.path().toStdString(); }
  std::filesystem::path Path() const { return Folder() / "keyquill.ini"; }

  void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Points the settings at a path inside a regular file, where no write can succeed; returns that path.
  std::filesystem::path MakeUnwritable() const {
    const std::filesystem::path blocker = Folder() / "blocker";
    std::ofstream(blocker) << "a file, not a folder\n";
    settings::UseSettingsFile(blocker / "keyquill.ini");
    return blocker / "keyquill.ini";
  }

 private:
  QTemporaryDir folder_;
};

// The windows as the program creates them at start-up: the main window, then Configure (Help is made when it is
// first asked for); and the transmitter they send through.
struct Program {
  transmit::Transmitter transmitter{{.rig_program = KEYQUILL_RIG}};
  ui::TForm1 Form1{transmitter};
  Program() { Form1.Form2 = new ui::TForm2(Form1); }
};

// Runs `act` on the next modal window of type Window to open, from inside its event loop; a window that `act`
// leaves open is hidden (which ends its event loop without closing it), so that a failed check cannot leave the
// test waiting.
template <class Window>
void WhenOpen(std::function<void(Window&)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
    if (window == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(*window);
    if (window->isVisible()) window->hide();
  });
  poll->start(10);
}

// Runs `act`, answering the error box it shows; returns the box's title and text as "title: text", or nothing when
// it showed none.
inline std::optional<QString> ErrorBoxDuring(const std::function<void()>& act) {
  std::optional<QString> shown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->icon() != QMessageBox::Critical) return;
    shown = box->windowTitle() + ": " + box->text();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(10);
  act();
  return shown;
}

// Closes a shown window the way its title bar's close button does.
inline void CloseFromTitleBar(QWidget& window) {
  QCloseEvent close;
  QCoreApplication::sendEvent(window.windowHandle(), &close);
}

}  // namespace uitest

// Runs the tests in TestClass under the program's own application object, so that exceptions reach its error box.
#define KEYQUILL_UI_TEST_MAIN(TestClass)            \
  int main(int argc, char* argv[]) {                \
    ui::Application application(argc, argv);        \
    application.setApplicationName("Keyquill");     \
    TestClass test;                                 \
    return QTest::qExec(&test, argc, argv);         \
  }
