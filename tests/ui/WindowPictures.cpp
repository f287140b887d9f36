// Saves a picture of each window, rendered on Qt's offscreen platform, into the folder given on the command line:
// main-window.png, configure.png, help.png and transmitter.png. The windows show a fresh installation's settings and
// a message; the Transmitter dialog a rig reached through a rigctld.

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <iostream>
#include <utility>

#include "settings/SettingsFile.h"
#include "ui/Application.h"
#include "ui/LengthLimitedEdit.h"
#include "transmit/Transmitter.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit5.h"

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ui::Application application(argc, argv);
  application.setApplicationName("Keyquill");
  if (argc != 2) {
    std::cerr << "Usage: keyquill-window-pictures FOLDER\n";
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::cerr << "Unable to create the folder " << argv[1] << "\n";
    return 1;
  }
  // A folder of settings of its own: the windows read no one's settings, and nothing is closed, so nothing is
  // written.
  const QTemporaryDir settingsFolder;
  if (!settingsFolder.isValid()) {
    std::cerr << "Unable to create a temporary folder: " << settingsFolder.errorString().toStdString() << "\n";
    return 1;
  }
  QFile ini(settingsFolder.filePath("keyquill.ini"));
  if (!ini.open(QIODevice::WriteOnly) ||
      ini.write("[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=localhost:4532\nPttLead=100\nPttTail=100\n") < 0) {
    std::cerr << "Unable to write to " << ini.fileName().toStdString() << "\n";
    return 1;
  }
  ini.close();
  settings::UseSettingsFile(ini.fileName().toStdString());

  transmit::Transmitter transmitter({.rig_program = KEYQUILL_RIG});
  ui::TForm1 Form1(transmitter);
  Form1.Form2 = new ui::TForm2(Form1);
  Form1.Edit1->setText("VVV DE N0CALL");
  ui::TForm5 form5(transmitter, &Form1);

  const std::pair<QWidget*, const char*> pictures[] = {
      {&Form1, "main-window.png"}, {Form1.Form2, "configure.png"}, {&Form1.HelpWindow(), "help.png"},
      {&form5, "transmitter.png"}};
  for (const auto& [window, name] : pictures) window->show();
  application.processEvents();
  for (const auto& [window, name] : pictures) {
    const QString path = folder.filePath(name);
    if (!window->grab().save(path)) {
      std::cerr << "Unable to write to " << path.toStdString() << "\n";
      return 1;
    }
    std::cout << path.toStdString() << "\n";
  }
  return 0;
}
