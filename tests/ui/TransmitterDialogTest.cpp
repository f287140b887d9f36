/*
 * Drives the transmitter dialog, ui::TForm5, through its own widgets and checks what it shows,
 * greys out, refuses, stores and keys. A typical test writes a settings file, opens the dialog
 * from the main window's menu, acts on it inside a callback, copies what it saw into locals, and
 * compares those and the file once the dialog has closed. Settings travel as plain structs: one
 * set of helpers puts them into the widgets, another reads them back through the dialog, and the
 * file is read separately, so a fault in storing shows apart from one in displaying. The settings
 * file is shared by a test and the programs it starts, and is made anew for each run. The PTT
 * tests talk to a rigctld on the loopback and ask it over a separate probe whether PTT is on.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "UiTest.h"
#include "settings/IniFile.h"
#include "tests/support/DummyRig.h"
#include "tests/support/RigctldWithoutPtt.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/Ptt.h"
#include "transmit/RigLink.h"
#include "transmit/Station.h"
#include "transmit/Transmitter.h"
#include "ui/Unit5.h"

using transmit::BusyInputSettings;
using transmit::DcdType;
using transmit::KeySettings;
using transmit::KeyType;
using transmit::PttSettings;
using transmit::PttType;
using uitest::Program;

namespace {

// Long enough for Hamlib to reach the rigctld, or give up on it, on a busy machine.
constexpr int kRigTimeout_ms = 20000;

// What the dialog's fields show, in the settings' own terms.
PttSettings Shown(const ui::TForm5& form5) { return form5.Settings(); }

// The rows of the rig model list that the filter leaves visible.
QStringList VisibleRigModels(const ui::TForm5& form5) {
  // Reads each row's own hidden flag. The rows come in list order, which the order checks in
  // ListsHamlibsRigsByMakerAndModel rely on.
  QStringList shown;
  for (int row = 0; row < form5.RigModel->count(); ++row) {
    if (!form5.RigModel->item(row)->isHidden()) shown << form5.RigModel->item(row)->text();
  }
  return shown;
}

// Finds the row by the model number kept in its Qt::UserRole data, not by its text. A number that
// no row carries changes nothing: the row chosen before stays chosen.
void SelectRigModel(ui::TForm5& form5, int number) {
  for (int row = 0; row < form5.RigModel->count(); ++row) {
    if (form5.RigModel->item(row)->data(Qt::UserRole).toInt() == number) form5.RigModel->setCurrentRow(row);
  }
}

// Sets the type first, then the values. Setters work on greyed fields too, so a test can put a PTT
// port beside RIG although that type does not use one. A type or speed that its combo box does not
// hold gives index -1 from findData, which leaves the box with no choice.
void Fill(ui::TForm5& form5, const PttSettings& ptt) {
  form5.PttType->setCurrentIndex(form5.PttType->findData(QString::fromUtf8(transmit::PttTypeName(ptt.type))));
  SelectRigModel(form5, ptt.rigModel);
  form5.RigPort->setText(QString::fromStdString(ptt.rigPort));
  form5.SerialSpeed->setCurrentIndex(form5.SerialSpeed->findData(ptt.serialSpeed));
  form5.PttPort->setText(QString::fromStdString(ptt.pttPort));
  form5.PttLead->setValue(ptt.lead_ms);
  form5.PttTail->setValue(ptt.tail_ms);
}

// The busy input and the keying, as a file or the dialog holds them.
struct ChannelAndKey {
  BusyInputSettings busy;
  KeySettings key;
  // Compares both halves field by field, so one QCOMPARE of the whole also notices a port that got
  // lost while its type does not use it.
  bool operator==(const ChannelAndKey&) const = default;
};

// Asks the dialog for its values instead of reading the widgets, and so covers the way from widget
// to struct as well.
ChannelAndKey ShownChannelAndKey(const ui::TForm5& form5) { return {form5.BusyInput(), form5.Keying()}; }

// The counterpart of Fill for the lower-level lines: each combo box is set by the name of the
// type, the same text that the tests pass to findData themselves, such as "CD" or "DTR".
void FillChannelAndKey(ui::TForm5& form5, const ChannelAndKey& settings) {
  form5.DcdType->setCurrentIndex(form5.DcdType->findData(QString::fromUtf8(transmit::DcdTypeName(settings.busy.type))));
  form5.DcdPort->setText(QString::fromStdString(settings.busy.port));
  form5.KeyType->setCurrentIndex(form5.KeyType->findData(QString::fromUtf8(transmit::KeyTypeName(settings.key.type))));
  form5.KeyPort->setText(QString::fromStdString(settings.key.port));
  form5.Sidetone->setChecked(settings.key.sidetone);
}

// Builds the struct by position, so the arguments must keep the order in which PttSettings
// declares its fields; swapping the lead and the tail would still compile. The name does not clash
// with transmit::Ptt, which is not among the using declarations and is written with its namespace
// further down.
PttSettings Ptt(PttType type, int rigModel, std::string rigPort, int serialSpeed, std::string pttPort, int lead_ms,
                int tail_ms) {
  return {type, rigModel, std::move(rigPort), serialSpeed, std::move(pttPort), lead_ms, tail_ms};
}

// The PTT settings as the settings file holds them.
PttSettings Stored() { return transmit::ReadStation(settings::IniFile(settings::SettingsPath())).station.ptt; }

// Opens the Transmitter dialog from the menu of a fresh main window placed at (300, 200), runs `act` inside it and
// returns where the dialog opened.
QPoint UseTransmitter(const std::function<void(ui::TForm5&)>& act) {
  // The program is local, so it is gone when this returns. A second call builds a new one that can
  // know the earlier values from the settings file alone.
  Program program;
  program.Form1.show();
  program.Form1.move(300, 200);
  QPoint openedAt;
  // Has to be set up before the menu entry is triggered, as the callback runs while the dialog is
  // open. It holds references to openedAt and act, so it must be finished before this function
  // returns.
  uitest::WhenOpen<ui::TForm5>([&](ui::TForm5& form5) {
    openedAt = form5.pos();
    act(form5);
  });
  program.Form1.Transmitter1->trigger();
  return openedAt;
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry these structs through the data tables. The macro
// specializes a template of Qt's and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(PttSettings)
Q_DECLARE_METATYPE(ChannelAndKey)

namespace QTest {
// QCOMPARE prints its two sides through these when they differ. They must be declared before the
// first QCOMPARE of their type, or the general template would be used there. QTest frees the text
// with delete[], hence qstrdup. A row reads like: RIG model 2 rig port "localhost:4532" speed 0
// PTT port "" lead 0 tail 250.
template <>
char* toString(const PttSettings& ptt) {
  return qstrdup(QString("%1 model %2 rig port \"%3\" speed %4 PTT port \"%5\" lead %6 tail %7")
                     .arg(QString::fromUtf8(transmit::PttTypeName(ptt.type)))
                     .arg(ptt.rigModel)
                     .arg(QString::fromStdString(ptt.rigPort))
                     .arg(ptt.serialSpeed)
                     .arg(QString::fromStdString(ptt.pttPort))
                     .arg(ptt.lead_ms)
                     .arg(ptt.tail_ms)
                     .toUtf8());
}
template <>
char* toString(const ChannelAndKey& settings) {
  return qstrdup(QString("busy %1 \"%2\" key %3 \"%4\" sidetone %5")
                     .arg(QString::fromUtf8(transmit::DcdTypeName(settings.busy.type)))
                     .arg(QString::fromStdString(settings.busy.port))
                     .arg(QString::fromUtf8(transmit::KeyTypeName(settings.key.type)))
                     .arg(QString::fromStdString(settings.key.port))
                     .arg(settings.key.sidetone)
                     .toUtf8());
}
}  // namespace QTest


// QTest calls the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class TransmitterDialogTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;

 private slots:
  // Runs before each test function and before each row of a table, with cleanup after it. No row
  // sees a settings file that an earlier one wrote.
  void init() { settings_.emplace(); }
  void cleanup() { settings_.reset(); }

  // Every control, OK and Cancel above all, lies on the screen as the program places the windows, also where the
  // screen is small for the dialog: a laptop's 1280 x 800 at twice the scale leaves it 640 x 400 (the test is run
  // so as well, with KEYQUILL_TEST_SCREEN saying what the screen is to be).
  void EveryControlIsOnTheScreen() {
    Program program;
    program.Form1.show();
    // Waits until the window is on the screen; before that its final place and size are not
    // settled. The dialog gets the same wait below.
    QVERIFY(QTest::qWaitForWindowExposed(&program.Form1));
    QRect available;
    QRect dialog;
    QStringList offScreen;
    uitest::WhenOpen<ui::TForm5>([&](ui::TForm5& form5) {
      // In a lambda, QVERIFY and QCOMPARE return from the lambda and not from the test, so the
      // checks after the dialog still run.
      QVERIFY(QTest::qWaitForWindowExposed(&form5));
      available = form5.screen()->availableGeometry();
      dialog = form5.frameGeometry();
      for (QWidget* control : form5.findChildren<QWidget*>()) {
        // Leaves out controls that are hidden within the dialog, and children without an object
        // name, which the list of failures could not name.
        if (!control->isVisibleTo(&form5) || control->objectName().isEmpty()) continue;
        // Where it is shown: inside the dialog's own area, which lies inside the screen's.
        const QRect shown(control->mapTo(&form5, QPoint(0, 0)), control->size());
        // Both tests are needed: the first finds a control cut off by the dialog's edge, the
        // second one beyond the screen. In a dialog 400 high, a button at y 380 with height 30
        // reaches y 409, past the last row at 399, and is reported.
        const QRect onScreen(form5.mapToGlobal(shown.topLeft()), shown.size());
        if (!form5.rect().contains(shown) || !available.contains(onScreen)) offScreen << control->objectName();
      }
      form5.Cancel->click();
    });
    program.Form1.Transmitter1->trigger();
    const QString screen = QString("%1x%2").arg(available.width()).arg(available.height());
    // The size compared is the area left free for windows, in Qt's scaled pixels, so it is
    // "640x400" for the laptop described above. Without the variable a screen of any size will do.
    if (qEnvironmentVariableIsSet("KEYQUILL_TEST_SCREEN"))
      QCOMPARE(screen, qEnvironmentVariable("KEYQUILL_TEST_SCREEN"));
    qInfo("on a screen of %s: the dialog %dx%d at %d,%d", qPrintable(screen), dialog.width(), dialog.height(),
          dialog.x(), dialog.y());
    QVERIFY2(available.contains(dialog), "the dialog reaches beyond the screen");
    // Compared with an empty list instead of tested for emptiness, so that a failure prints the
    // names of the controls.
    QCOMPARE(offScreen, QStringList());
  }

  void TransmitterOpensBesideTheMainWindow() {
    const QPoint openedAt = UseTransmitter([](ui::TForm5& form5) { form5.Cancel->click(); });
    // The main window was moved to (300, 200), so the dialog is expected 10 pixels to the right of
    // it and 10 below.
    QCOMPARE(openedAt, QPoint(310, 210));
  }

  void ListsHamlibsRigsByMakerAndModel() {
    QStringList listed;
    UseTransmitter([&listed](ui::TForm5& form5) {
      listed = VisibleRigModels(form5);
      form5.Cancel->click();
    });
    // With no filter typed and no model stored, the list holds just what ListRigModels gets from
    // the same rig program. The cast is there because QCOMPARE wants the same type on both sides.
    QCOMPARE(listed.size(), static_cast<qsizetype>(transmit::ListRigModels(KEYQUILL_RIG).size()));
    QVERIFY(listed.contains("Hamlib Dummy (1)"));
    QVERIFY(listed.contains("Hamlib NET rigctl (2)"));
    QVERIFY(listed.contains("Icom IC-7300 (3073)"));
    // In Hamlib's order for a reader, by maker, not by number.
    QVERIFY(listed.indexOf("Hamlib NET rigctl (2)") < listed.indexOf("Icom IC-7300 (3073)"));
    // This pair tells the two orders apart: by number, 1 would come before 2029. The pair above, 2
    // before 3073, holds in either order.
    QVERIFY(listed.indexOf("Elecraft K3 (2029)") < listed.indexOf("Hamlib Dummy (1)"));
  }

  void TheFilterKeepsTheModelsHoldingEachWord_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");  // among them
    QTest::addColumn<QStringList>("hidden");
    QTest::newRow("nothing typed") << "" << QStringList{"Hamlib Dummy (1)", "Hamlib NET rigctl (2)"} << QStringList{};
    QTest::newRow("a model, any case") << "net RIGCTL" << QStringList{"Hamlib NET rigctl (2)"}
                                       << QStringList{"Hamlib Dummy (1)"};
    QTest::newRow("words in any order") << "dummy hamlib" << QStringList{"Hamlib Dummy (1)"}
                                        << QStringList{"Hamlib NET rigctl (2)"};
    // The IC-7100 matches "icom" but not "7300", so it must go: each word has to match, not just
    // one of them.
    QTest::newRow("maker and model") << "icom 7300" << QStringList{"Icom IC-7300 (3073)"}
                                     << QStringList{"Hamlib Dummy (1)", "Icom IC-7100 (3070)"};
    QTest::newRow("no such rig") << "no such rig" << QStringList{}
                                 << QStringList{"Hamlib Dummy (1)", "Hamlib NET rigctl (2)"};
  }
  void TheFilterKeepsTheModelsHoldingEachWord() {
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    // The filter field is enabled for RIG and greyed for the other types, and typed keys need an
    // enabled field.
    settings_->Write("[Keyquill]\nPttType=RIG\n");
    QStringList visible;
    UseTransmitter([&](ui::TForm5& form5) {
      QTest::keyClicks(form5.RigFilter, filter);
      visible = VisibleRigModels(form5);
      form5.Cancel->click();
    });
    // The table names a few models, as the full list depends on the Hamlib installed. The loop
    // after these two closes the gap: each row still visible must hold each word of the filter, in
    // any case. An empty filter has no words, so that loop then checks nothing.
    for (const QString& model : shown) QVERIFY2(visible.contains(model), qPrintable(model));
    for (const QString& model : hidden) QVERIFY2(!visible.contains(model), qPrintable(model));
    for (const QString& model : visible) {
      for (const QString& word : filter.split(' ', Qt::SkipEmptyParts)) {
        QVERIFY2(model.contains(word, Qt::CaseInsensitive), qPrintable(model));
      }
    }
  }

  // Some rows also fill in fields that their type does not use, such as a speed of 115200 for a
  // GPIO pin or a rig port for NONE. They must come back unchanged as well.
  void OKStoresTheKeysAndTheDialogReadsThemBack_data() {
    QTest::addColumn<PttSettings>("ptt");
    QTest::newRow("CAT through a rigctld") << Ptt(PttType::Rig, 2, "localhost:4532", 0, "", 0, 250);
    QTest::newRow("serial RTS, PTT port of its own") << Ptt(PttType::Rts, 1, "", 9600, "/dev/ttyUSB0", 300, 2000);
    QTest::newRow("CM108") << Ptt(PttType::Cm108, 1, "", 0, "/dev/hidraw1", 2000, 0);
    QTest::newRow("GPIO pin, low to transmit") << Ptt(PttType::GpioN, 1, "", 115200, "17", 50, 50);
    QTest::newRow("back to none") << Ptt(PttType::None, 2, "localhost:4532", 0, "", 100, 100);
  }
  void OKStoresTheKeysAndTheDialogReadsThemBack() {
    QFETCH(PttSettings, ptt);
    // Neither key belongs to this dialog. Storing must leave both in place, with the new keys
    // after them.
    settings_->Write("[Keyquill]\nTone=700\nDevice=keyquill_radio\n");
    UseTransmitter([&ptt](ui::TForm5& form5) {
      Fill(form5, ptt);
      form5.OK->click();
    });
    QCOMPARE(Stored(), ptt);
    const std::string stored = settings_->Read();
    QVERIFY2(stored.starts_with("[Keyquill]\nTone=700\nDevice=keyquill_radio\n"), stored.c_str());  // kept as they were

    // A second program reads the file afresh, which shows that the values came from the file and
    // not from the first dialog. Cancel then has to leave the file the same to the byte.
    PttSettings reopened;
    UseTransmitter([&reopened](ui::TForm5& form5) {
      reopened = Shown(form5);
      form5.Cancel->click();
    });
    QCOMPARE(reopened, ptt);
    QCOMPARE(settings_->Read(), stored);
  }

  // The busy input and the keying, stored and read back; the PTT settings beside them stay as they were.
  void OKStoresTheBusyInputAndTheKeying_data() {
    QTest::addColumn<ChannelAndKey>("settings");
    // In these rows {} stands for a default-made half. The last two rows give ports to types that
    // do not use them, to see that the ports are stored all the same.
    QTest::newRow("busy on CD, keyed by DTR with a sidetone")
        << ChannelAndKey{{DcdType::Cd, "/dev/ttyUSB0"}, {KeyType::Dtr, "/dev/ttyUSB0", true}};
    QTest::newRow("a named pipe, the tone") << ChannelAndKey{{DcdType::Pipe, "/run/keyquill/busy"}, {}};
    QTest::newRow("a GPIO pin low when busy, RTS")
        << ChannelAndKey{{DcdType::GpioN, "22"}, {KeyType::Rts, "/dev/ttyS1", false}};
    QTest::newRow("the rig's squelch, its port kept") << ChannelAndKey{{DcdType::Rig, "/dev/ttyACM0"}, {}};
    QTest::newRow("none, the ports kept")
        << ChannelAndKey{{DcdType::None, "/run/busy"}, {KeyType::Sound, "/dev/ttyUSB3", true}};
  }
  void OKStoresTheBusyInputAndTheKeying() {
    QFETCH(ChannelAndKey, settings);
    settings_->Write("[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=localhost:4532\n");
    UseTransmitter([&](ui::TForm5& form5) {
      FillChannelAndKey(form5, settings);
      form5.OK->click();
    });
    const transmit::Station stored = transmit::ReadStation(settings::IniFile(settings::SettingsPath())).station;
    // The extra parentheses keep the commas of the braces from being taken as separators of the
    // macro's arguments.
    QCOMPARE((ChannelAndKey{stored.busy, stored.key}), settings);
    // The file written above has no speed, lead or tail, so 0, 300 and 200 are the defaults the
    // dialog opened with. Changing those defaults means changing this line.
    QCOMPARE(stored.ptt, Ptt(PttType::Rig, 2, "localhost:4532", 0, "", 300, 200));
    ChannelAndKey reopened;
    UseTransmitter([&](ui::TForm5& form5) {
      reopened = ShownChannelAndKey(form5);
      form5.Cancel->click();
    });
    QCOMPARE(reopened, settings);
  }

  // A busy input or a key line that could not work is refused naming the value; nothing is stored.
  void OKRefusesABusyInputOrKeyingThatCannotWork_data() {
    QTest::addColumn<ChannelAndKey>("settings");
    QTest::addColumn<QString>("said");
    // In each row one half is wrong and the other is left at its defaults, so the message can come
    // from the wrong half alone. The expected text is the start of the message, not all of it.
    QTest::newRow("a pipe without its path") << ChannelAndKey{{DcdType::Pipe, ""}, {}}
                                             << "Busy input by PIPE needs a DCD port: the named pipe";
    QTest::newRow("a DCD port that is no path") << ChannelAndKey{{DcdType::Cts, "ttyUSB0 -C x"}, {}}
                                                << "The DCD port \"ttyUSB0 -C x\" is not an absolute path";
    // For a GPIO type the port is a pin number, so a path is refused here although the types for
    // serial lines and pipes require one.
    QTest::newRow("a GPIO pin that is no number") << ChannelAndKey{{DcdType::Gpio, "/dev/gpio"}, {}}
                                                  << "The DCD port \"/dev/gpio\" is not a GPIO pin number";
    QTest::newRow("a key line without its port") << ChannelAndKey{{}, {KeyType::Dtr, "", false}}
                                                 << "The key port \"\" is no serial port to key DTR with";
    QTest::newRow("a key port that is no path") << ChannelAndKey{{}, {KeyType::Rts, "ttyUSB0", true}}
                                                << "The key port \"ttyUSB0\" is no serial port to key RTS";
  }
  void OKRefusesABusyInputOrKeyingThatCannotWork() {
    QFETCH(ChannelAndKey, settings);
    QFETCH(QString, said);
    settings_->Write("[Keyquill]\nLastText=N0CALL\n");
    std::optional<QString> shown;
    bool openAfter = false;
    UseTransmitter([&](ui::TForm5& form5) {
      FillChannelAndKey(form5, settings);
      // The error box comes up during the click, so the click has to run inside ErrorBoxDuring.
      // The result stays empty if no box appeared, which is why it is verified before it is
      // dereferenced.
      shown = uitest::ErrorBoxDuring([&form5] { form5.OK->click(); });
      // Read before Cancel, which closes the dialog in any case.
      openAfter = form5.isVisible();
      form5.Cancel->click();
    });
    QVERIFY(shown);
    QVERIFY2(shown->startsWith("Keyquill: " + said), qPrintable(*shown));
    QVERIFY(openAfter);
    QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=N0CALL\n");
  }

  // The ports of the busy input and the key are greyed where their type uses none; the sidetone where the tone
  // keys anyway.
  void BusyAndKeyFieldsFollowTheirTypes_data() {
    QTest::addColumn<QString>("dcdType");
    QTest::addColumn<QString>("keyType");
    QTest::addColumn<QStringList>("enabled");
    QTest::newRow("none, the tone") << "NONE" << "SOUND" << QStringList{};
    // The rig's squelch needs no DCD port, yet it can be tested, so BusyTest is enabled without
    // DcdPort.
    QTest::newRow("the rig's squelch, DTR") << "RIG" << "DTR" << QStringList{"BusyTest", "KeyPort", "Sidetone"};
    QTest::newRow("CD, RTS") << "CD" << "RTS" << QStringList{"DcdPort", "BusyTest", "KeyPort", "Sidetone"};
    QTest::newRow("a pipe, the tone") << "PIPE" << "SOUND" << QStringList{"DcdPort", "BusyTest"};
  }
  void BusyAndKeyFieldsFollowTheirTypes() {
    QFETCH(QString, dcdType);
    QFETCH(QString, keyType);
    QFETCH(QStringList, enabled);
    UseTransmitter([&](ui::TForm5& form5) {
      // Starts from types that use both ports, then switches. The ports checked at the end
      // therefore went in while their fields were enabled and must outlive the greying.
      FillChannelAndKey(form5, {{DcdType::Cd, "/dev/ttyUSB0"}, {KeyType::Dtr, "/dev/ttyUSB1", true}});
      form5.DcdType->setCurrentIndex(form5.DcdType->findData(dcdType));
      form5.KeyType->setCurrentIndex(form5.KeyType->findData(keyType));
      QStringList actual;
      // The names are collected in this order, so the lists in the table must follow it. The
      // list's type is spelled out because the fields are pointers to different widget classes.
      for (QWidget* field : std::initializer_list<QWidget*>{form5.DcdPort, form5.BusyTest, form5.KeyPort,
                                                            form5.Sidetone}) {
        if (field->isEnabled()) actual << field->objectName();
      }
      QCOMPARE(actual, enabled);
      QCOMPARE(form5.BusyInput().port, "/dev/ttyUSB0");
      QCOMPARE(form5.Keying().port, "/dev/ttyUSB1");
      form5.Cancel->click();
    });
  }

  // The busy input's Test hears a named pipe through the program's transmitter and follows it while the dialog is
  // open: busy at "1", clear at "0", and a change of the input clears the result.
  void BusyTestShowsTheChannelLive() {
    const testsupport::TemporaryFolder folder;
    const std::filesystem::path pipe = folder.Path() / "busy";
    // The pipe has to exist before the test opens it; mode 0600 lets its owner read and write.
    QCOMPARE(mkfifo(pipe.c_str(), 0600), 0);
    QStringList shown;
    UseTransmitter([&](ui::TForm5& form5) {
      FillChannelAndKey(form5, {{DcdType::Pipe, pipe.string()}, {}});
      QCOMPARE(form5.BusyResult->text(), "Not tested yet");
      form5.BusyTest->click();
      // A writer opens the pipe once it has a reader: the transmitter's, opened by the test.
      QTRY_VERIFY_WITH_TIMEOUT(form5.BusyResult->text().startsWith("Channel "), 5000);
      // Opening a named pipe for writing waits until someone reads it, so this must come after the
      // result shows that the transmitter has it open. The stream then stays open for both values.
      std::ofstream writer(pipe);
      // std::endl flushes, so the value reaches the reader now and not when the stream closes.
      writer << "1" << std::endl;
      QTRY_COMPARE_WITH_TIMEOUT(form5.BusyResult->text(), "Channel busy", 5000);
      shown << form5.BusyResult->text();
      writer << "0" << std::endl;
      QTRY_COMPARE_WITH_TIMEOUT(form5.BusyResult->text(), "Channel clear", 5000);
      shown << form5.BusyResult->text();
      // No new test is started: the change of the path alone must take the result back to "Not
      // tested yet".
      form5.DcdPort->setText(QString::fromStdString((folder.Path() / "other").string()));
      shown << form5.BusyResult->text();
      form5.Cancel->click();
    });
    // A wait that fails leaves the lambda early, so the list would come out short here.
    QCOMPARE(shown, (QStringList{"Channel busy", "Channel clear", "Not tested yet"}));
    QCOMPARE(settings_->Read(), "");
  }

  // A busy input that cannot be opened says so, naming it.
  void BusyTestSaysWhyAnInputCannotBeOpened() {
    const testsupport::TemporaryFolder folder;
    const std::string missing = (folder.Path() / "no-such-pipe").string();
    QString result;
    UseTransmitter([&](ui::TForm5& form5) {
      FillChannelAndKey(form5, {{DcdType::Pipe, missing}, {}});
      form5.BusyTest->click();
      // The answer arrives through the event loop some time after the click, so the text is
      // polled, not read at once.
      QTRY_VERIFY_WITH_TIMEOUT(form5.BusyResult->text().startsWith("Busy input test failed: "), 5000);
      result = form5.BusyResult->text();
      form5.Cancel->click();
    });
    QVERIFY2(result.contains(QString::fromStdString(missing)), qPrintable(result));
  }

  void CancelAndTheTitleBarStoreNothing() {
    const std::string before =
        "[Keyquill]\nPttType=RTS\nRigModel=1\nPttPort=/dev/ttyS0\nPttLead=200\nPttTail=300\nLastText=N0CALL\n";
    settings_->Write(before);
    // std::function gives the two lambdas one type, so they can share a list. Each way of closing
    // gets a program of its own, and the file must be unchanged after the first for the second to
    // start from the same values.
    for (const auto& close : std::vector<std::function<void(ui::TForm5&)>>{
             [](ui::TForm5& form5) { form5.Cancel->click(); },
             [](ui::TForm5& form5) { uitest::CloseFromTitleBar(form5); }}) {
      UseTransmitter([&close](ui::TForm5& form5) {
        // Shows that the file was read, with the missing rig port and speed at their defaults. The
        // next line then changes each of the seven fields, so anything stored by mistake would
        // show in the file.
        QCOMPARE(Shown(form5), Ptt(PttType::Rts, 1, "", 0, "/dev/ttyS0", 200, 300));
        Fill(form5, Ptt(PttType::Rig, 2, "localhost:4532", 4800, "", 0, 0));
        close(form5);
      });
      QCOMPARE(settings_->Read(), before);
    }
  }

  void AModelThisHamlibDoesNotKnowStaysChosen() {
    // Neither the model nor the speed of 4000 has to be one the lists offer. The dialog shows them
    // as entries of their own, so pressing OK without touching anything does not replace them with
    // something else.
    settings_->Write("[Keyquill]\nPttType=RIG\nRigModel=987654\nSerialSpeed=4000\n");
    UseTransmitter([](ui::TForm5& form5) {
      QCOMPARE(form5.RigModel->currentItem()->text(), "Model 987654 (not known to this Hamlib)");
      QCOMPARE(form5.SerialSpeed->currentText(), "4000");
      form5.OK->click();
    });
    QCOMPARE(Stored().rigModel, 987654);
    QCOMPARE(Stored().serialSpeed, 4000);
  }

  void FieldsThatDoNotApplyAreDisabledAndKeepTheirValues_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("enabled");
    QTest::newRow("NONE") << "NONE" << QStringList{};
    // RIG is the one type here that uses the rig's fields, and it has no use for a PTT port. The
    // names stand in the order in which the loop of the test collects them.
    const QStringList rig{"RigFilter", "RigModel", "RigPort", "SerialSpeed", "PttLead", "PttTail", "Test"};
    QTest::newRow("RIG") << "RIG" << rig;
    // No rig is used where a line is keyed.
    for (const char* type : {"RTS", "DTR", "CM108", "GPIO", "GPION", "PARALLEL"}) {
      QTest::newRow(type) << type << QStringList{"PttLead", "PttTail", "Test", "PttPort"};
    }
  }
  void FieldsThatDoNotApplyAreDisabledAndKeepTheirValues() {
    QFETCH(QString, type);
    QFETCH(QStringList, enabled);
    UseTransmitter([&](ui::TForm5& form5) {
      Fill(form5, Ptt(PttType::Dtr, 1, "/dev/ttyUSB1", 19200, "/dev/ttyUSB0", 400, 500));
      form5.PttType->setCurrentIndex(form5.PttType->findData(type));
      QStringList actual;
      // The casts give the entries one common type; without them a braced list of different widget
      // pointers would not compile in a range-based for.
      for (QWidget* field : {static_cast<QWidget*>(form5.RigFilter), static_cast<QWidget*>(form5.RigModel),
                             static_cast<QWidget*>(form5.RigPort), static_cast<QWidget*>(form5.SerialSpeed),
                             static_cast<QWidget*>(form5.PttLead), static_cast<QWidget*>(form5.PttTail),
                             static_cast<QWidget*>(form5.Test), static_cast<QWidget*>(form5.PttPort)}) {
        if (field->isEnabled()) actual << field->objectName();
      }
      QCOMPARE(actual, enabled);
      // Going back to DTR and comparing all fields proves that greying hides no loss: the rig's
      // port and speed, unused by DTR, must still be there too.
      form5.PttType->setCurrentIndex(form5.PttType->findData("DTR"));
      QCOMPARE(Shown(form5), Ptt(PttType::Dtr, 1, "/dev/ttyUSB1", 19200, "/dev/ttyUSB0", 400, 500));
      form5.Cancel->click();
    });
  }

  void OKThatCannotStoreShowsWhyAndTheDialogStaysOpen_data() {
    QTest::addColumn<PttSettings>("ptt");
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<QString>("said");  // the start of the error box's text
    // These settings are valid, so the write itself is what fails. The other two rows can be
    // written but are refused for their values.
    QTest::newRow("settings that cannot be written") << Ptt(PttType::Rts, 1, "", 0, "/dev/ttyUSB0", 100, 100) << true
                                                     << "Unable to write to ";
    QTest::newRow("RIG without a rig model") << Ptt(PttType::Rig, 0, "localhost:4532", 0, "", 100, 100) << false
                                             << "PTT by RIG needs a rig model";
    QTest::newRow("a PTT port that is no device") << Ptt(PttType::Dtr, 1, "", 0, "ttyUSB0; reboot", 100, 100)
                                                  << false << "The PTT port \"ttyUSB0; reboot\" is not a device path";
  }
  void OKThatCannotStoreShowsWhyAndTheDialogStaysOpen() {
    QFETCH(PttSettings, ptt);
    QFETCH(bool, unwritable);
    QFETCH(QString, said);
    settings_->Write("[Keyquill]\nLastText=N0CALL\n");
    // Comes after Write, which still needs to reach the file.
    if (unwritable) settings_->MakeUnwritable();
    std::optional<QString> shown;
    bool openAfter = false;
    PttSettings kept;
    UseTransmitter([&](ui::TForm5& form5) {
      Fill(form5, ptt);
      shown = uitest::ErrorBoxDuring([&form5] { form5.OK->click(); });
      openAfter = form5.isVisible();
      // Taken while the dialog is still open: after a refusal the fields must hold what was typed,
      // so that it can be corrected.
      kept = Shown(form5);
      form5.Cancel->click();
    });
    QVERIFY(shown);
    QVERIFY2(shown->startsWith("Keyquill: " + said), qPrintable(*shown));
    QVERIFY(openAfter);
    QCOMPARE(kept, ptt);
    settings::UseSettingsFile(settings_->Path());
    QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=N0CALL\n");
  }

  void AnUnknownPttTypeIsSaidAndTheDialogOpensOnNone() {
    settings_->Write("[Keyquill]\nPttType=VOX\nPttLead=700\n");
    PttSettings opened;
    // The whole run of the program is wrapped, not a click, because the message comes from reading
    // the settings and not from anything done in the dialog.
    const std::optional<QString> shown = uitest::ErrorBoxDuring([&opened] {
      UseTransmitter([&opened](ui::TForm5& form5) {
        opened = Shown(form5);
        form5.Cancel->click();
      });
    });
    QVERIFY(shown);
    QVERIFY2(shown->contains("VOX"), qPrintable(*shown));
    // Compared with default-made settings: once the type is unknown, the file's lead of 700 is not
    // taken over either.
    QCOMPARE(opened, PttSettings{});
  }

  void TestKeysTheRigForASecondAndReleasesIt() {
    const testsupport::TemporaryFolder folder;
    const testsupport::DummyRig rig(folder.Path());
    // A separate connection to the same rigctld, so PTT is seen as the rig reports it and not as
    // the dialog believes it to be. It is read once before the test to make sure that PTT starts
    // out released.
    testsupport::RigPttProbe ptt(rig.Address());
    QCOMPARE(ptt.Keyed(), false);
    bool keyedDuringTest = false;
    QString result;
    UseTransmitter([&](ui::TForm5& form5) {
      // Nothing stored: the test uses the settings as they stand in the dialog.
      Fill(form5, Ptt(PttType::Rig, 2, rig.Address(), 0, "", 0, 0));
      form5.Test->click();
      // The button is greyed within the click itself. That makes its being enabled again a sign
      // that the test is over, which the other PTT tests wait for too.
      QVERIFY(!form5.Test->isEnabled());
      // The condition is evaluated at each poll, and the assignment keeps its last value for the
      // check after the dialog. PTT is on for one second, so it has to be caught here before
      // waiting for the end.
      QTRY_VERIFY_WITH_TIMEOUT(keyedDuringTest = ptt.Keyed().value_or(false), kRigTimeout_ms);
      QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), kRigTimeout_ms);
      result = form5.TestResult->text();
      form5.Cancel->click();
    });
    QVERIFY(keyedDuringTest);
    QCOMPARE(result, "PTT was keyed for one second and released.");
    QCOMPARE(ptt.Keyed(), false);
    QCOMPARE(settings_->Read(), "");
  }

  void TestSaysWhyWhenNoRigAnswers() {
    // A port on which nothing listens, so the connection fails.
    const std::string address = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
    QString result;
    UseTransmitter([&](ui::TForm5& form5) {
      Fill(form5, Ptt(PttType::Rig, 2, address, 0, "", 0, 0));
      form5.Test->click();
      QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), kRigTimeout_ms);
      result = form5.TestResult->text();
      form5.Cancel->click();
    });
    QVERIFY2(result.startsWith("PTT test failed: "), qPrintable(result));
    // The prefix is 17 characters long, so the text needs at least 23: a bare "PTT test failed: "
    // without a reason does not pass.
    QVERIFY2(result.size() > QString("PTT test failed: ").size() + 5, qPrintable(result));
  }

  // A rigctld started without -P RIG opens and refuses PTT: the result says so, and what to do.
  void TestSaysWhatToDoWhenRigctldWillNotKeyPtt() {
    const testsupport::TemporaryFolder folder;
    const testsupport::RigctldWithoutPtt rig(folder.Path());
    QString result;
    UseTransmitter([&](ui::TForm5& form5) {
      Fill(form5, Ptt(PttType::Rig, 2, rig.Address(), 0, "", 0, 0));
      form5.Test->click();
      QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), kRigTimeout_ms);
      result = form5.TestResult->text();
      form5.Cancel->click();
    });
    // Compared in full, with the address. The words in brackets are Hamlib's own text for the
    // error, so a Hamlib that words it differently would fail here.
    QCOMPARE(result, QString::fromStdString("PTT test failed: rigctld at " + rig.Address() +
                                            " would not key PTT (Invalid parameter): was it started with -P RIG?"));
  }

  // Closing the dialog stops its test: PTT is released at once, and the dialog does not wait for the rig.
  void ClosingDuringATestReleasesPttAtOnce() {
    const testsupport::TemporaryFolder folder;
    const testsupport::DummyRig rig(folder.Path());
    testsupport::RigPttProbe ptt(rig.Address());
    UseTransmitter([&](ui::TForm5& form5) {
      Fill(form5, Ptt(PttType::Rig, 2, rig.Address(), 0, "", 0, 0));
      form5.Test->click();
      // Cancel must come while PTT is on, so this waits for the rig to say so. On a timeout the
      // dialog's own result is printed, which tells why the rig was not keyed.
      QTRY_VERIFY2_WITH_TIMEOUT(ptt.Keyed().value_or(false), qPrintable(form5.TestResult->text()), kRigTimeout_ms);
      form5.Cancel->click();
    });
    // 500 ms is half the second for which an undisturbed test holds PTT. Comparing with an
    // optional holding false asks for an answer from the rig: no answer would not count as
    // released.
    QTRY_COMPARE_WITH_TIMEOUT(ptt.Keyed(), std::optional(false), 500);
  }

  // The greyed fields are neither checked nor passed on: RTS with a PTT port (one that does not exist), then RIG
  // through a real rigctld, and Test keys the rig and releases it, with no PTT port; OK stores the PTT port as it
  // stands, for when RTS is chosen again.
  void TestPassesOnOnlyTheFieldsTheTypeUses() {
    const testsupport::TemporaryFolder folder;
    const testsupport::DummyRig rig(folder.Path());
    testsupport::RigPttProbe ptt(rig.Address());
    // Guards the list, which link fills when the transmitter calls it and the test reads later.
    // Both are declared before the transmitter and so outlive it.
    std::mutex mutex;
    std::vector<PttSettings> passed;
    const auto link = [&](const PttSettings& settings) {
      const std::lock_guard lock(mutex);
      passed.push_back(settings);
      // Notes the settings as they arrive, then makes a real link from them. The return type is
      // written out because make_ptt deals in the base class, not in RigLink.
      return std::unique_ptr<transmit::Ptt>(std::make_unique<transmit::RigLink>(KEYQUILL_RIG, settings, folder.Path()));
    };
    transmit::Transmitter transmitter({.rig_program = KEYQUILL_RIG, .make_ptt = link});
    // Built directly, not through the menu, so that the dialog works with the transmitter that
    // records. It is declared after the transmitter it refers to and is destroyed before it.
    ui::TForm5 form5(transmitter, nullptr);
    form5.show();
    const std::string noSuchPort = "/dev/keyquill-no-such-port";
    // RTS comes first so that the port is entered while it applies; the second Fill then greys it
    // with its text still in place.
    Fill(form5, Ptt(PttType::Rts, 0, "", 0, noSuchPort, 0, 0));
    Fill(form5, Ptt(PttType::Rig, 2, rig.Address(), 0, noSuchPort, 0, 0));
    QVERIFY(!form5.PttPort->isEnabled());
    form5.Test->click();
    bool keyedDuringTest = false;
    QTRY_VERIFY2_WITH_TIMEOUT(keyedDuringTest = ptt.Keyed().value_or(false), qPrintable(form5.TestResult->text()),
                              kRigTimeout_ms);
    QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), kRigTimeout_ms);
    QCOMPARE(form5.TestResult->text(), "PTT was keyed for one second and released.");
    QCOMPARE(ptt.Keyed(), false);
    {
      const std::lock_guard lock(mutex);
      // One entry, so the link was made once, and its PTT port is empty although the field still
      // shows one. The file, checked at the end, keeps that port: what is used and what is stored
      // differ on purpose.
      QCOMPARE(passed, std::vector{Ptt(PttType::Rig, 2, rig.Address(), 0, "", 0, 0)});
    }
    form5.OKClick();
    QCOMPARE(Stored(), Ptt(PttType::Rig, 2, rig.Address(), 0, noSuchPort, 0, 0));
  }

  // A PTT test's result is of the settings it keyed with: a change of the type, the rig or a port clears it, also
  // when it comes during the test; the lead and tail, which the test does not use, leave it.
  void ChangingWhatTheTestKeysClearsItsResult() {
    const std::string nowhere = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
    QStringList results;
    UseTransmitter([&](ui::TForm5& form5) {
      const auto failed = [&form5] { return form5.TestResult->text().startsWith("PTT test failed: "); };
      // Runs one test to its end. The button is enabled again whether PTT was keyed or not, so the
      // caller checks the text itself.
      const auto test = [&form5] {
        form5.Test->click();
        QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), kRigTimeout_ms);
      };
      Fill(form5, Ptt(PttType::Rig, 2, nowhere, 0, "", 100, 100));
      results << form5.TestResult->text();
      for (const std::function<void()>& change : std::vector<std::function<void()>>{
               [&form5] { form5.PttLead->setValue(500); },
               [&form5] { form5.PttTail->setValue(500); },
               [&form5] { form5.PttType->setCurrentIndex(form5.PttType->findData("DTR")); },
               [&form5] { form5.PttPort->setText("/dev/keyquill-no-such-port"); },
               [&form5] { form5.PttType->setCurrentIndex(form5.PttType->findData("RIG")); },
               [&form5, &nowhere] { form5.RigPort->setText(QString::fromStdString("localhost" + nowhere.substr(9))); },
               [&form5] { SelectRigModel(form5, 1); }}) {
        if (!failed()) {
          test();
          QVERIFY2(failed(), qPrintable(form5.TestResult->text()));
        }
        change();
        // Sixteen characters are just "PTT test failed:", without the reason, which may vary. "Not
        // tested yet" has fourteen and is kept whole.
        results << form5.TestResult->text().left(16);
      }
      // During a test: its answer, of settings no longer shown, is not shown.
      form5.Test->click();
      // The loop ended on model 1. This filter leaves one row, model 2, which the dialog then
      // chooses, so the rig changes while the test of model 1 is still running.
      form5.RigFilter->setText("NET rigctl");
      QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), kRigTimeout_ms);
      results << form5.TestResult->text();
      form5.Cancel->click();
    });
    // Nine entries: one before any test, one for each of the seven changes, and one for the change
    // during a test.
    QCOMPARE(results, (QStringList{"Not tested yet", "PTT test failed:", "PTT test failed:", "Not tested yet",
                                   "Not tested yet", "Not tested yet", "Not tested yet", "Not tested yet",
                                   "Not tested yet"}));
  }

  // RTS and DTR without a PTT port key the rig port's line, as a settings file may say: the PTT port shows it.
  void ARigPortThatRtsKeysIsShownAsThePttPort() {
    settings_->Write("[Keyquill]\nPttType=RTS\nRigPort=/dev/ttyUSB1\n");
    PttSettings shown;
    PttSettings used;
    UseTransmitter([&](ui::TForm5& form5) {
      shown = Shown(form5);
      // UsedSettings leaves out what the type does not use: the port has moved to the PTT port and
      // the rig port is empty. Settings shows the dialog's fields, so the two are read side by
      // side.
      used = form5.UsedSettings();
      form5.Cancel->click();
    });
    QCOMPARE(shown.pttPort, "/dev/ttyUSB1");
    QCOMPARE(used, Ptt(PttType::Rts, 0, "", 0, "/dev/ttyUSB1", 300, 200));
  }

  // A search that leaves one rig chooses it; a rig reached as host:port has no serial speed.
  void ASearchThatLeavesOneRigChoosesIt() {
    UseTransmitter([](ui::TForm5& form5) {
      Fill(form5, Ptt(PttType::Rig, 3073, "/dev/ttyUSB0", 19200, "", 300, 200));
      QVERIFY(form5.SerialSpeed->isEnabled());
      // One row is left, so model 2 replaces the IC-7300 without a click, and the speed is greyed
      // with it although this test leaves the rig port alone.
      form5.RigFilter->setText("net rigctl");
      QCOMPARE(form5.RigModel->currentItem()->text(), "Hamlib NET rigctl (2)");
      QVERIFY(!form5.SerialSpeed->isEnabled());
      form5.RigFilter->setText("icom");  // many: the choice stays
      // The filter "icom" hides the row of NET rigctl, but it remains the current one: a choice
      // can be in force without being visible.
      QCOMPARE(form5.RigModel->currentItem()->text(), "Hamlib NET rigctl (2)");
      form5.Cancel->click();
    });
  }
};

// Supplies main for this class. The class has Q_OBJECT and is defined in a .cpp file, so moc's
// output has to be included after it.
KEYQUILL_UI_TEST_MAIN(TransmitterDialogTest)
#include "TransmitterDialogTest.moc"
