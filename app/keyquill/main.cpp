#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "app/Version.h"
#include "app/process/FileSizeLimit.h"
#include "app/process/StandardDescriptors.h"
#include "app/process/StopSignals.h"
#include "settings/SettingsFile.h"
#include "transmit/RigLink.h"
#include "transmit/Transmitter.h"
#include "ui/Application.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

int main(int argc, char* argv[]) {
  if (!process::OpenStandardDescriptors()) return 1;
  // Before any thread, Qt's included: every thread made from now on holds them back too, for the signals' own thread.
  if (!process::StopSignals::Hold()) {
    std::fprintf(stderr, "keyquill: cannot hold back the stop signals: %s\n", std::strerror(errno));
    return 1;
  }
  // A transmission log at the file size limit fails its write, which the status line says, instead of ending the
  // window.
  if (!process::IgnoreFileSizeLimitSignal()) {
    std::fprintf(stderr, "keyquill: cannot ignore SIGXFSZ: %s\n", std::strerror(errno));
    return 1;
  }
  QCoreApplication::setApplicationName("Keyquill");
  QCoreApplication::setApplicationVersion(QString::fromUtf8(app::kVersion.data(), app::kVersion.size()));
  QCommandLineParser parser;
  parser.setApplicationDescription("Plays a text in Morse code through the sound card, and again at an interval.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption config("config", "Read and store the settings in FILE instead of keyquill.ini.", "FILE");
  const QCommandLineOption start("start", "Start the beacon at once, as the Start button does: for a station PC that "
                                          "brings the beacon back after a power cut.");
  parser.addOption(config);
  parser.addOption(start);

  // --help and --version print and exit without a window, and so without a display: they are answered before the
  // application object, which connects to the display, is made. Qt's own options (-platform, -style...) are not
  // known yet here and are left to it.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  parser.parse(arguments);
  if (parser.isSet(help) || parser.isSet("help-all") || parser.isSet(version)) {
    QCoreApplication core(argc, argv);
    parser.process(core);  // prints and exits
  }

  ui::Application application(argc, argv);
  // Qt has taken its own options out of the arguments by now: any other is a mistake, told before a window opens.
  parser.process(application);
  if (parser.isSet(config)) settings::UseSettingsFile(QFile::encodeName(parser.value(config)).toStdString());
  transmit::Transmitter transmitter({.rig_program = transmit::InstalledRigProgram()});
  ui::TForm1 Form1(transmitter);
  // A stop signal (a logout, systemctl stop, Ctrl+C in the terminal it was started from) closes the window as its
  // close button does, through the event loop: a transmission is cut off at once (PTT released) and the window
  // closes when it has ended.
  std::optional<process::StopSignals> stopSignals;
  try {
    stopSignals.emplace([&Form1](int) { ui::Application::RunOnWindowsThread([&Form1] { Form1.close(); }); });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "keyquill: %s\n", error.what());
    return 1;
  }
  Form1.show();
  // Made once the window is on the screen, which then appears a little sooner, and before the event loop lets
  // anything (the user, --start, a stop signal) reach the window and use it.
  Form1.Form2 = new ui::TForm2(Form1);
  if (parser.isSet(start)) QTimer::singleShot(0, Form1.Start, &QPushButton::click);
  return application.exec();
}
