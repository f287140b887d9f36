/*
 * Drives the program's windows with simulated key presses and reads them back through Qt's
 * accessibility interfaces. Functions ending in _data supply the rows for the test of the same
 * name. Each test builds its own program on the stack, while the temporary settings around it are
 * made before the test and dropped after it. The keyboard tests judge by clicks counted, by the
 * dialog's visibility and by what was stored; the accessibility tests judge by the names,
 * descriptions and values that a screen reader would be given.
 */
#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <functional>
#include <vector>

#include "UiTest.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/SpinEdit.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"

// The keys users of other desktops expect, and what a screen reader finds in every window.
class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each data row too, so the values stored by the OK row of the
  // Configure test do not reach the rows after it. The Program is local to the test body and is
  // therefore destroyed before cleanup drops the settings.
  void init() { settings_.emplace(); }
  void cleanup() { settings_.reset(); }

  void ReturnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char* button : {"Start", "Pause", "Stop"}) {
      QTest::addRow("Return on %s", button) << button << int(Qt::Key_Return);
      QTest::addRow("keypad Enter on %s", button) << button << int(Qt::Key_Enter);
    }
  }
  void ReturnPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    uitest::Program program;
    auto* pushButton = program.Form1.findChild<QPushButton*>(button);
    QVERIFY(pushButton != nullptr);
    int clicks = 0;
    // Only counted: what Start would do (build and play) is the cycle tests' business.
    pushButton->disconnect(&program.Form1);
    QObject::connect(pushButton, &QPushButton::clicked, [&clicks] { ++clicks; });
    program.Form1.show();
    pushButton->setFocus();
    // Qt reports the Enter key of the number pad with KeypadModifier, so the simulated press
    // carries it as well; Return has no modifier.
    QTest::keyClick(pushButton, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(clicks, 1);
    // The counter is not reset: 2 here means that Space added exactly one click to the one from
    // Return or Enter.
    QTest::keyClick(pushButton, Qt::Key_Space);
    QCOMPARE(clicks, 2);
  }

  // Return closes the Configure dialog, storing its values, only from OK; elsewhere it is no command.
  void ReturnClosesTheConfigureDialogOnlyFromOK_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("closes");
    QTest::newRow("OK") << "OK" << true;
    for (const char* control : {"TrackBar1", "TrackBar2", "TrackBar3", "SpinEdit1", "SpinEdit2"})
      QTest::newRow(control) << control << false;
  }
  void ReturnClosesTheConfigureDialogOnlyFromOK() {
    QFETCH(QString, focus);
    QFETCH(bool, closes);
    uitest::Program program;
    // The OK row expects false, which is also the starting value, so there the stored settings
    // checked at the end are the proof that the dialog was accepted. The other rows expect true,
    // which only the callback can set.
    bool openAfterReturn = false;
    // Registered before the trigger that opens the dialog, because both checks after the trigger
    // need the key press to have happened already.
    uitest::WhenOpen<ui::TForm2>([&](ui::TForm2& dialog) {
      auto* control = dialog.findChild<QWidget*>(focus);
      control->setFocus();
      QTest::keyClick(control, Qt::Key_Return);
      openAfterReturn = dialog.isVisible();
    });
    program.Form1.Configure1->trigger();
    QCOMPARE(openAfterReturn, !closes);
    // For OK, closes is true, so the settings must not be empty; for TrackBar1 it is false, so
    // Return must have stored nothing.
    QCOMPARE(settings_->Read().empty(), !closes);
  }

  // Each window's controls, found by their names, and every control a screen reader can reach named for it.
  void EveryControlIsNamedForScreenReaders_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("controls");
    QTest::newRow("main window") << "Form1"
                                 << QStringList{"Panel1", "Edit1", "Label1", "ProgressBar1", "Start", "Pause", "Stop",
                                                "MainMenu1"};
    QTest::newRow("Configure") << "Form2"
                               << QStringList{"GroupBox1", "SpinEdit1", "Label1",    "Label8", "TrackBar2",
                                              "Label6",    "TrackBar3", "Label7",    "GroupBox3", "TrackBar1",
                                              "Label3",    "Label4",    "Label5",    "GroupBox2", "SpinEdit2",
                                              "Label2",    "OK"};
    QTest::newRow("Help") << "Form3" << QStringList{"Memo1"};
    QTest::newRow("Sound Output") << "Form4"
                                  << QStringList{"Label1", "ListBox1", "Test", "TestResult", "OK", "Cancel"};
    QTest::newRow("Transmitter") << "Form5"
                                 << QStringList{"PttType", "RigFilter", "RigModel", "PttPort", "RigPort", "SerialSpeed",
                                                "PttLead", "PttTail", "Test", "TestResult", "OK", "Cancel"};
  }
  void EveryControlIsNamedForScreenReaders() {
    QFETCH(QString, window);
    QFETCH(QStringList, controls);
    uitest::Program program;
    // These two windows are declared after program and so are destroyed before it, which matters
    // because both are given its transmitter and its main window.
    ui::TForm4 form4({{"default", "Default ALSA device"}, {"radio", "USB radio interface"}}, program.transmitter, {},
                     &program.Form1);
    ui::TForm5 form5(program.transmitter, &program.Form1);
    QWidget* windows[] = {&program.Form1, program.Form1.Form2, &program.Form1.HelpWindow(), &form4, &form5};
    QWidget* shown = nullptr;
    for (QWidget* candidate : windows)
      if (candidate->objectName() == window) shown = candidate;
    QVERIFY(shown != nullptr);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    // Run before the walk so that a missing control is reported by its name instead of as a wrong
    // total.
    for (const QString& name : controls) QVERIFY2(shown->findChild<QWidget*>(name) != nullptr, qPrintable(name));

    int named = 0;
    // A std::function, because the lambda has to call itself. A failed check returns from the
    // current call only: the failure is recorded and the walk goes on with the next sibling. Nodes
    // with no widget behind them are not checked, but their children are still visited.
    const std::function<void(QAccessibleInterface*)> check = [&](QAccessibleInterface* node) {
      auto* widget = qobject_cast<QWidget*>(node->object());
      if (widget != nullptr && widget != shown && controls.contains(widget->objectName())) {
        const QString what = widget->objectName();
        const QString name = node->text(QAccessible::Name);
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(what + " has no accessible name"));
        // A numbered name (Edit1, TrackBar2) says nothing; a plain one (Start, OK) is the caption.
        QVERIFY2(name != what || !what.back().isDigit(), qPrintable(what + " is read out by its object name"));
        // Controls that can take the focus need a description besides the name; those that cannot,
        // such as plain labels, need only the name.
        if (widget->focusPolicy() != Qt::NoFocus)
          QVERIFY2(!node->text(QAccessible::Description).isEmpty(), qPrintable(what + " has no description"));
        ++named;
      }
      for (int i = 0; i < node->childCount(); ++i) check(node->child(i));
    };
    check(QAccessible::queryAccessibleInterface(shown));
    // Finding a widget by object name does not prove that a screen reader can reach it; this total
    // does. The main window lists eight controls, so one left out of the accessibility tree gives
    // 7 and fails.
    QCOMPARE(named, controls.size());
  }

  void ScreenReadersHearWhatTheControlsHold() {
    uitest::Program program;
    ui::TForm2& form2 = *program.Form1.Form2;
    // Asks the interface afresh at each call, so the second reading of Pause sees the caption as
    // changed by the click.
    const auto name = [](QWidget* widget) {
      return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    QCOMPARE(name(program.Form1.Edit1), "Message");
    QCOMPARE(name(form2.SpinEdit1), "Tone, Hz");
    QCOMPARE(name(form2.TrackBar2), "Left volume");
    QCOMPARE(name(form2.TrackBar3), "Right volume");
    QCOMPARE(name(form2.TrackBar1), "Speed");
    QCOMPARE(name(form2.SpinEdit2), "Interval, minutes");
    QCOMPARE(name(program.Form1.Pause), "Pause");
    program.Form1.Pause->click();
    QCOMPARE(name(program.Form1.Pause), "Resume");
    QAccessibleValueInterface* volume = QAccessible::queryAccessibleInterface(form2.TrackBar2)->valueInterface();
    QVERIFY(volume != nullptr);
    // Compared with the slider's own position instead of a fixed number, so a different default
    // volume does not break the test.
    QCOMPARE(volume->currentValue().toInt(), form2.TrackBar2->value());
  }

 private:
  std::optional<uitest::TemporarySettings> settings_;
};

KEYQUILL_UI_TEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
