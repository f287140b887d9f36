/*
 * Drives the main window and its dialogs through real key presses, menu actions and closing, then
 * compares what is shown and what ends up in the settings file. Fresh temporary settings surround
 * a test run, and a test that needs stored text writes it before constructing Program, because the
 * window already shows that text right after construction. Dialog tests register a WhenOpen
 * callback before triggering the action; the callback copies values out and dismisses the dialog,
 * and the checks follow once trigger() or the close has returned. The global synthesis::WaveImage
 * is the other state shared between runs, so it is cleared after them.
 */
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTextBlock>

#include <memory>
#include <optional>
#include <vector>

#include "UiTest.h"
#include "synthesis/WaveImage.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/SpinEdit.h"

using uitest::Program;
using uitest::WhenOpen;

// Qt Test uses one object of this class for the whole run, so settings_ is an optional that can be
// built and destroyed around single tests rather than living as long as the object.
class MainWindowTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;

 private slots:
  // Qt Test calls this before each test function, and before each row of a data-driven one, so no
  // row sees text stored by another.
  void init() { settings_.emplace(); }
  // Runs even after a failed check has returned early from a test. The image is a global, so one
  // left behind by such a test would still be there for the next.
  void cleanup() {
    settings_.reset();
    synthesis::WaveImage.reset();
  }

  void FirstRunShowsAnEmptyWindowAndTheDefaults() {
    Program program;
    const ui::TForm1& form1 = program.Form1;
    QCOMPARE(form1.Edit1->text(), "");
    QCOMPARE(form1.Label1->text(), "");
    QCOMPARE(form1.ProgressBar1->value(), form1.ProgressBar1->minimum());
    QCOMPARE(form1.Pause->text(), "Pause");
    QVERIFY(!form1.Timer1->isActive());
    QCOMPARE(form1.Timer1->interval(), 600);
    QCOMPARE(form1.Timer1->timerType(), Qt::PreciseTimer);

    const ui::TForm2& form2 = *form1.Form2;
    QCOMPARE(form2.SpinEdit1->Value(), 850);
    QCOMPARE(form2.TrackBar2->value(), 30000);
    QCOMPARE(form2.TrackBar3->value(), 0);
    QCOMPARE(form2.TrackBar1->value(), 80);
    QCOMPARE(form2.SpinEdit2->Value(), 30);
    QVERIFY(form1.Form2->isHidden());
    QVERIFY(form1.Form3 == nullptr);  // made when first asked for
    // Must stay after the construction of Program: it shows that starting up with no settings file
    // falls back to defaults without writing them out.
    QVERIFY(!std::filesystem::exists(settings_->Path()));  // reading creates nothing
  }

  void WindowsKeepTheirSizesAndTheMainWindowStartsCentred() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    QCOMPARE(form1.centralWidget()->geometry(), QRect(0, form1.menuBar()->height(), 380, 143));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QCOMPARE(form1.minimumSize(), form1.maximumSize());
    QVERIFY(form1.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form1.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The allowance is the sum of both axes: an offset of (1, 0) passes and (1, 1) does not.
    const QPoint offCentre = form1.geometry().center() - form1.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 1, "an odd size leaves half a pixel to round");

    // HelpWindow() creates Form3, which is null until then, so this line has to run before Form3
    // is dereferenced below.
    const std::pair<QDialog*, QSize> dialogs[] = {{form1.Form2, {180, 298}}, {&form1.HelpWindow(), {264, 282}}};
    for (const auto& [dialog, size] : dialogs) {
      QCOMPARE(dialog->size(), size);
      QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
      QVERIFY(!dialog->windowFlags().testAnyFlags(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    }
    QCOMPARE(form1.Form3->Memo1->geometry(), form1.Form3->rect());
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
  }

  // Qt Test pairs a function ending in _data with the test of the same name and runs that test
  // once per row. The names and types given to addColumn must match those in QFETCH.
  void ClosingStoresTheTextAndReleasesTheImage_data() {
    QTest::addColumn<bool>("byExit");
    QTest::newRow("Exit") << true;
    QTest::newRow("title bar") << false;
  }
  void ClosingStoresTheTextAndReleasesTheImage() {
    QFETCH(bool, byExit);
    settings_->Write("[Keyquill]\nLastText=CQ DE N0CALL\n");
    {
      // The inner scope destroys the program before the file is read, so anything written during
      // destruction would show up in the comparison.
      Program program;
      ui::TForm1& form1 = program.Form1;
      QCOMPARE(form1.Edit1->text(), "CQ DE N0CALL");
      form1.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form1));
      // Backspace turns "CQ DE N0CALL" into "CQ DE N0CAL", and the two keys then make it "CQ DE
      // N0CALQ2", the text expected in the file.
      QTest::keyClick(form1.Edit1, Qt::Key_Backspace);
      QTest::keyClicks(form1.Edit1, "Q2");
      // Put in place by hand because the later check for a null pointer would prove nothing if no
      // image had existed.
      synthesis::WaveImage = std::make_unique<synthesis::MemoryImage>();
      if (byExit) {
        form1.Exit1->trigger();
      } else {
        uitest::CloseFromTitleBar(form1);
      }
      QVERIFY(form1.isHidden());
      QVERIFY(!synthesis::WaveImage);
    }
    // The Configure dialog, destroyed with the main window, wrote nothing.
    QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=CQ DE N0CALQ2\n");
  }

  void AnEightBitTextIsShownReadablyAndKeptUnlessChanged_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("written");
    const QByteArray latin1("CQ \xe9t\xe9");
    // In Windows-1252 the bytes 93, 94 and 80 are the curly quotes and the euro sign. 81 has no
    // character there, so it is expected as the control character U+0081.
    const QByteArray windows1252("\x93QRV\x94 \x80\x81");
    // A valid two-byte é, a lone E9, and a three-byte sequence cut short after two bytes. The
    // valid pair is shown as one é, while the stray bytes are shown one by one: E9 as é, E2 as â
    // and 82 as a low quote.
    const QByteArray mixed("\xc3\xa9 \xe9 \xe2\x82");
    // Three sequences that UTF-8 forbids although their bit patterns look plausible: an overlong
    // form (C0 AF), a surrogate (ED A0 80) and a value above U+10FFFF (F4 90 80 80). Each of the
    // nine bytes must appear as a character of its own.
    const QByteArray illFormed("\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80");
    QTest::newRow("Latin-1, unchanged") << latin1 << "CQ \u00e9t\u00e9" << "" << latin1;
    QTest::newRow("Windows-1252, unchanged") << windows1252 << "\u201cQRV\u201d \u20ac\u0081" << "" << windows1252;
    QTest::newRow("UTF-8 beside 8-bit bytes, unchanged") << mixed << "\u00e9 \u00e9 \u00e2\u201a" << "" << mixed;
    QTest::newRow("ill-formed UTF-8 forms")
        << illFormed << "\u00c0\u00af\u00ed\u00a0\u20ac\u00f4\u0090\u20ac\u20ac" << "" << illFormed;
    // One typed character is enough to have the whole text stored as UTF-8, so each é grows from
    // the single byte E9 to C3 A9.
    QTest::newRow("Latin-1, changed") << latin1 << "CQ \u00e9t\u00e9" << "!"
                                      << QByteArray("CQ \xc3\xa9t\xc3\xa9!");
  }
  void AnEightBitTextIsShownReadablyAndKeptUnlessChanged() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, written);
    // The bytes go into the file as they are, with no conversion through QString, which would
    // replace the ill-formed ones.
    settings_->Write("[Keyquill]\nLastText=" + stored.toStdString() + "\n");
    {
      Program program;
      ui::TForm1& form1 = program.Form1;
      QCOMPARE(form1.Edit1->text(), shown);
      form1.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form1));
      form1.Edit1->end(false);
      // In the unchanged rows typed is empty, so no key is sent and the stored bytes must come
      // back exactly.
      QTest::keyClicks(form1.Edit1, typed);
      form1.Exit1->trigger();
    }
    QCOMPARE(QByteArray::fromStdString(settings_->Read()), "[Keyquill]\nLastText=" + written + "\n");
  }

  void TypingStopsAtFortyCharacters_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("expected");
    const QString forty(40, 'A');
    const QString sixty(60, 'B');
    // Event lists only record keys; nothing is sent until simulate() replays them on the edit,
    // which lets a row carry its whole key sequence.
    QTestEventList typeFortyFive;
    typeFortyFive.addKeyClicks(QString(45, 'A'));
    QTestEventList typeOne;
    typeOne.addKeyClick(Qt::Key_X);
    QTestEventList deleteOneTypeOne;
    deleteOneTypeOne.addKeyClick(Qt::Key_Backspace);
    deleteOneTypeOne.addKeyClick(Qt::Key_X);
    QTestEventList replaceAll;
    replaceAll.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    replaceAll.addKeyClicks("DE N0CALL");
    QTestEventList deleteOneUndo;
    deleteOneUndo.addKeyClick(Qt::Key_Backspace);
    deleteOneUndo.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
    deleteOneUndo.addKeyClick(Qt::Key_X);
    QTestEventList pasteOverLimit;
    pasteOverLimit.addKeyClick(Qt::Key_V, Qt::ControlModifier);

    // The limit stops additions but never cuts stored text. With 60 characters, deleting one
    // leaves 59, still over 40, so the X is refused; undo may go back to 60 all the same.
    QTest::newRow("typed past 40") << "" << typeFortyFive << forty;
    QTest::newRow("60 stored are shown whole; typing adds nothing") << sixty << typeOne << sixty;
    QTest::newRow("60 stored, one deleted; typing adds nothing") << sixty << deleteOneTypeOne << sixty.left(59);
    QTest::newRow("60 stored, one deleted and undone") << sixty << deleteOneUndo << sixty;
    QTest::newRow("60 stored, all replaced") << sixty << replaceAll << "DE N0CALL";
    // Pasting 37 characters after the 6 of "VVV DE" would give 43, and the paste is refused as a
    // whole rather than cut to the 34 that would fit.
    QTest::newRow("paste past 40") << "VVV DE" << pasteOverLimit << "VVV DE";
  }
  void TypingStopsAtFortyCharacters() {
    QFETCH(QString, stored);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, expected);
    settings_->Write("[Keyquill]\nLastText=" + stored.toStdString() + "\n");
    // Set for every row, though only the paste row reads it.
    QApplication::clipboard()->setText(QString(37, 'C'));
    Program program;
    ui::TForm1& form1 = program.Form1;
    QCOMPARE(form1.Edit1->text(), stored);
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    keys.simulate(form1.Edit1);
    QCOMPARE(form1.Edit1->text(), expected);
  }

  void DialogsOpenBesideTheMainWindowAndTicksGoOn_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("Configure") << "Configure" << QPoint(10, 10);
    QTest::newRow("Using Keyquill") << "Using Keyquill" << QPoint(20, 10);
  }
  void DialogsOpenBesideTheMainWindowAndTicksGoOn() {
    QFETCH(QString, command);
    QFETCH(QPoint, offset);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    // A known position makes the expected one exact: Configure at (310, 210) and the help at (320,
    // 210).
    form1.move(300, 200);
    // Three ticks at the default 600 ms would take almost two seconds; at 10 ms the wait is short.
    form1.Timer1->setInterval(10);
    QSignalSpy ticks(form1.Timer1, &QTimer::timeout);
    form1.Timer1->start();

    QPoint openedAt;
    bool ticked = false;
    // Results are only recorded here. A failing QCOMPARE or QVERIFY returns from the function it
    // stands in, which would be this lambda, and would skip the close() below.
    WhenOpen<QDialog>([&](QDialog& dialog) {
      openedAt = dialog.pos();
      // Counts ticks while the dialog is still open, and yields false if three do not arrive
      // before the wait times out.
      ticked = QTest::qWaitFor([&] { return ticks.count() >= 3; });
      dialog.close();
    });
    (command == "Configure" ? form1.Configure1 : form1.UsingKeyquill1)->trigger();
    QCOMPARE(openedAt, QPoint(300, 200) + offset);
    QVERIFY(ticked);
  }

  // Made when it is first opened, and opened again as it was left.
  void HelpOpensTheSameWindowEachTime() {
    Program program;
    std::vector<QDialog*> opened;
    for (int time = 0; time < 2; ++time) {
      WhenOpen<QDialog>([&opened](QDialog& dialog) {
        opened.push_back(&dialog);
        dialog.close();
      });
      program.Form1.UsingKeyquill1->trigger();
    }
    // Two openings must give the same pointer twice, and it must be the one kept in Form3.
    QCOMPARE(opened, std::vector<QDialog*>(2, program.Form1.Form3));
    QCOMPARE(opened.front()->objectName(), "Form3");
  }

  void HelpTextIsReadOnlyWithItsLinesInOrder() {
    Program program;
    QPlainTextEdit& memo = *program.Form1.HelpWindow().Memo1;
    const QStringList lines = memo.toPlainText().split('\n');
    // Comes before the indexing below: on a wrong count the test returns here, so lines[16] to
    // lines[18] are never out of range.
    QCOMPARE(lines.size(), 19);
    // Compared exactly, including the spaces that end some lines and the empty lines, which
    // split() keeps.
    const QStringList given = {
        "",
        "Keyquill is used to generate WAVE files of up to",
        "40 characters in length. Type in the text to be",
        "converted and then click the 'Start' button.",
        "",
        "Use the \"Configure\" menu to set the Morse tone",
        "and speed and to adjust the volume of the ",
        "soundcard left and right channels.  After making ",
        "any changes, use the Start button to update ",
        "the WAVE file.",
        "",
        "The primary purpose of Keyquill is to serve as a",
        "beacon or CW Ident so the sound is repeated at the",
        "set interval (1 - 180 minutes).",
        "",
        "",
    };
    QCOMPARE(lines.mid(0, 16), given);
    QVERIFY(lines[16].contains("Keyquill 1.2"));
    QVERIFY(!lines[17].isEmpty());
    QCOMPARE(lines[18], "");

    QVERIFY(memo.isReadOnly());
    program.Form1.Form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.Form1.Form3));
    // The window is shown first so that the keys reach a live widget, and the text is captured
    // just before them.
    const QString before = memo.toPlainText();
    QTest::keyClicks(&memo, "typed");
    QTest::keyClick(&memo, Qt::Key_Delete);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), before);
  }

  // Text and background come from the same pair in every colour group, so that no theme pairs a light text from
  // one role with a light background from another; and they follow a theme changed while the window exists.
  void HelpTextStaysReadableUnderADarkPalette_data() {
    QTest::addColumn<bool>("darkBeforeTheWindow");
    QTest::newRow("dark from the start") << true;
    QTest::newRow("dark after the window was made") << false;
  }
  void HelpTextStaysReadableUnderADarkPalette() {
    QFETCH(bool, darkBeforeTheWindow);
    const QPalette light = QApplication::palette();
    // The palette belongs to the whole application, so it is put back even when a check returns
    // early. Being declared before program, the guard runs after the windows are gone.
    const auto restore = qScopeGuard([&light] { QApplication::setPalette(light); });
    // A dark theme whose tooltip pair differs in each group, so that a colour taken from the wrong role or the
    // wrong group shows.
    QPalette dark(QColor(0x20, 0x20, 0x20));
    const std::pair<QPalette::ColorGroup, QColor> tooltips[] = {
        {QPalette::Active, QColor(0x30, 0x30, 0x50)},
        {QPalette::Inactive, QColor(0x30, 0x40, 0x30)},
        {QPalette::Disabled, QColor(0x40, 0x30, 0x30)},
    };
    for (const auto& [group, background] : tooltips) {
      dark.setColor(group, QPalette::ToolTipBase, background);
      // lighter(400) multiplies the brightness by four. The strongest component is 0x40 or 0x50,
      // that is 64 or 80, giving 256 or 320, which is capped at 255: a light text on a dark
      // ground, with its own tint in each group.
      dark.setColor(group, QPalette::ToolTipText, background.lighter(400));
    }

    // Left empty at first so that the palette can be set either before or after the window is
    // constructed.
    std::optional<Program> program;
    if (darkBeforeTheWindow) QApplication::setPalette(dark);
    program.emplace();
    // Creates the help window now, so that in the second row it already exists when the palette
    // changes.
    program->Form1.HelpWindow();
    if (!darkBeforeTheWindow) {
      QApplication::setPalette(dark);
      QCoreApplication::processEvents();  // windows are told of the new palette by a posted event
    }
    const QPlainTextEdit& memo = *program->Form1.Form3->Memo1;
    // The viewport is the child widget on which the text is painted and has a palette of its own,
    // so checking the memo alone would not be enough.
    for (const QPalette& shown : {memo.palette(), memo.viewport()->palette()}) {
      for (const auto& [group, background] : tooltips) {
        QCOMPARE(shown.color(group, QPalette::Base), background);
        QCOMPARE(shown.color(group, QPalette::Text), background.lighter(400));
      }
    }
  }

  void AboutNamesTheProgramAndItsVersion() {
    Program program;
    QString title, text;
    // NoIcon and the empty strings differ from the expected values, so the checks fail if the
    // callback never ran.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    WhenOpen<QMessageBox>([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      buttons = box.standardButtons();
      box.button(QMessageBox::Ok)->click();
    });
    program.Form1.About1->trigger();
    QCOMPARE(title, "Information");
    QCOMPARE(text, "Morse Callsign/Beacon generator by Drelm. (version 1.2)");
    QCOMPARE(icon, QMessageBox::Information);
    // An exact match of the flags, so an additional button would fail.
    QCOMPARE(buttons, QMessageBox::Ok);
  }

  void FailedWriteIsShownAndTheWindowStillCloses() {
    // The returned path is kept because the error message has to name it.
    const std::filesystem::path unwritable = settings_->MakeUnwritable();
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    // Shows that a failed write does not keep the image from being released.
    synthesis::WaveImage = std::make_unique<synthesis::MemoryImage>();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Registered before the close, since the message box appears while the window is closing and
    // has to be answered for the close to finish.
    WhenOpen<QMessageBox>([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      box.button(QMessageBox::Ok)->click();
    });
    uitest::CloseFromTitleBar(form1);
    QCOMPARE(title, "Keyquill");
    QCOMPARE(text, QString::fromStdString("Unable to write to " + unwritable.string() + "."));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(form1.isHidden());
    QVERIFY(!synthesis::WaveImage);
  }
};

// Because the Q_OBJECT class is defined in a .cpp file, the code moc generates for it has to be
// included below, after the class definition.
KEYQUILL_UI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
