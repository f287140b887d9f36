/*
 * Drives the settings dialog of a Qt program through simulated clicks and keys, and checks what
 * reaches the settings file, the controls, the speed figures and the tooltips. Each test function
 * gets its own temporary settings, which have to exist, with any values stored, before the test
 * builds its Program, because the dialog's controls are filled from them. Tests that close the
 * dialog queue a callback with WhenOpen and then trigger the menu action; others show the dialog
 * directly. Expected speeds are not written down as constants but measured from the length of
 * synthesized sound.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolTip>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "UiTest.h"
#include "settings/IniFile.h"
#include "tests/support/TestImages.h"
#include "ui/SpinEdit.h"

using uitest::Program;
using uitest::WhenOpen;

namespace {

enum class CloseBy { OK, TitleBar, Escape };

// Goes through the same input a user gives, a click, the title bar or a key, so that the dialog's
// own close handling runs on each route.
void Close(ui::TForm2& dialog, CloseBy how) {
  switch (how) {
    case CloseBy::OK:
      QTest::mouseClick(dialog.OK, Qt::LeftButton);
      break;
    case CloseBy::TitleBar:
      uitest::CloseFromTitleBar(dialog);
      break;
    case CloseBy::Escape:
      QTest::keyClick(&dialog, Qt::Key_Escape);
      break;
  }
}

// The words per minute at `unit_ms` as the sound measures them: one word, "PARIS ", timed as the difference between the
// images of "paris paris" and "paris". Between two whole-millisecond unit lengths, the mean of theirs.
double MeasuredWordsPerMinute(double unit_ms, synthesis::KeyingShape keying = synthesis::KeyingShape::Classic) {
  // A frame is 4 bytes, two 16-bit channels, at 44100 frames a second. The size counts the whole
  // image, so a fixed header is in the figure too; it cancels when two images are subtracted.
  const auto seconds = [keying](const std::string& text, int unit_ms) {
    return double(testsupport::BuildWaveImage(text, {.unit_ms = unit_ms, .keying = keying}).size()) / 4 / 44100;
  };
  // The longer text holds one word and one word gap more than the shorter, so the difference is
  // exactly one word's time, free of whatever silence opens or closes a sound.
  const auto wordAt = [&](int unit_ms) { return seconds("paris paris", unit_ms) - seconds("paris", unit_ms); };
  // Sounds are built only for whole milliseconds. For 82.5 ms the word times at 82 and 83 are
  // averaged; for a whole number floor and ceil agree, and the mean is that word time itself.
  return 60 / ((wordAt(int(std::floor(unit_ms))) + wordAt(int(std::ceil(unit_ms)))) / 2);
}

// The value the dialog's control for a settings key holds.
int ControlValue(const ui::TForm2& dialog, const QString& key) {
  if (key == "Tone") return dialog.SpinEdit1->Value();
  if (key == "LeftChannel") return dialog.TrackBar2->value();
  if (key == "RightChannel") return dialog.TrackBar3->value();
  if (key == "Speed") return dialog.TrackBar1->value();
  if (key == "Interval") return dialog.SpinEdit2->Value();
  // qFatal ends the program, so a key misspelt in a data row stops the run at once instead of
  // comparing a made-up value.
  qFatal("no control holds %s", qPrintable(key));
}

}  // namespace

// Lets the enum travel in a QVariant, which addColumn and QFETCH need. It has to stand at global
// scope, outside the unnamed namespace, and before the first use as a column type.
Q_DECLARE_METATYPE(CloseBy)

class ConfigureDialogTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;

  // Reads the file anew on each call, so it sees what the dialog wrote and not what a control
  // holds. A missing key gives -1, which no row expects.
  int Stored(const char* key) const {
    return settings::IniFile(settings_->Path()).ReadInteger(settings::kSection, key, -1);
  }

 private slots:
  // Qt Test calls init and cleanup around every data row, not just every function, so nothing
  // stored by one row is seen by the next.
  void init() { settings_.emplace(); }
  void cleanup() { settings_.reset(); }

  void ClosingWritesAllFiveKeysInOrder_data() {
    QTest::addColumn<CloseBy>("how");
    QTest::newRow("OK") << CloseBy::OK;
    QTest::newRow("title bar") << CloseBy::TitleBar;
    QTest::newRow("Escape") << CloseBy::Escape;
  }
  void ClosingWritesAllFiveKeysInOrder() {
    QFETCH(CloseBy, how);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    bool okHadTheFocus = false;
    // Queued before the trigger below, because the dialog must already have been closed when
    // trigger returns. The focus is noted in a flag and verified outside: a QVERIFY in here would
    // leave only the lambda, and the flag's initial false also fails the test if the callback
    // never runs.
    WhenOpen<ui::TForm2>([&](ui::TForm2& dialog) {
      okHadTheFocus = QTest::qWaitForWindowActive(&dialog) && dialog.OK->hasFocus();
      Close(dialog, how);
    });
    form1.Configure1->trigger();
    QVERIFY(form1.Form2->isHidden());
    QVERIFY(okHadTheFocus);
    // The test stores nothing and changes nothing, so these are the defaults: closing writes all
    // the keys, not just changed ones. Comparing the whole text pins the order as well.
    QCOMPARE(settings_->Read(), "[Keyquill]\nTone=850\nLeftChannel=30000\nRightChannel=0\nSpeed=80\nInterval=30\n");
  }

  void StoredValuesComeBackInRange_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    // 0x3E8 is 3 * 256 + 14 * 16 + 8 = 1000, inside the tone's range, so it comes back unclamped.
    QTest::newRow("tone in hexadecimal") << "Tone" << "0x3E8" << 1000;
    QTest::newRow("tone above the range") << "Tone" << "2000" << 1200;
    // Text that is no number gives the default of 850, not an end of the range as a number outside
    // it does.
    QTest::newRow("tone not a number") << "Tone" << "loud" << 850;
    QTest::newRow("left volume below the range") << "LeftChannel" << "-1" << 0;
    QTest::newRow("right volume above the range") << "RightChannel" << "99999" << 32767;
    QTest::newRow("speed above the range") << "Speed" << "200" << 110;
    QTest::newRow("speed below the range") << "Speed" << "40" << 55;
    QTest::newRow("interval of 0") << "Interval" << "0" << 1;
    QTest::newRow("interval above the range") << "Interval" << "181" << 180;
  }
  void StoredValuesComeBackInRange() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, expected);
    settings_->Write("[Keyquill]\n" + key.toStdString() + "=" + stored.toStdString() + "\n");
    Program program;
    // The dialog is never opened here: its controls hold the clamped values as soon as the program
    // is built.
    QCOMPARE(ControlValue(*program.Form1.Form2, key), expected);
  }

  void TypedValueIsStoredInRange_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<CloseBy>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("2000 Hz, OK") << "Tone" << "2000" << CloseBy::OK << 1200;
    QTest::newRow("+700 Hz, OK") << "Tone" << "+700" << CloseBy::OK << 700;
    // Typed text that is no integer becomes the lowest tone, 500, unlike unreadable text in the
    // settings file, which gives the default.
    QTest::newRow("not an integer, title bar") << "Tone" << "7.5" << CloseBy::TitleBar << 500;
    QTest::newRow("0 minutes, title bar") << "Interval" << "0" << CloseBy::TitleBar << 1;
    QTest::newRow("-5 minutes, title bar") << "Interval" << "-5" << CloseBy::TitleBar << 1;
    QTest::newRow("empty, OK") << "Interval" << "" << CloseBy::OK << 1;
    QTest::newRow("999 minutes, Escape") << "Interval" << "999" << CloseBy::Escape << 180;
  }
  void TypedValueIsStoredInRange() {
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(CloseBy, how);
    QFETCH(int, expected);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    WhenOpen<ui::TForm2>([&](ui::TForm2& dialog) {
      ui::SpinEdit* field = key == "Tone" ? dialog.SpinEdit1 : dialog.SpinEdit2;
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      field->setFocus();
      // Select all and delete, so that the typed text replaces the old value. The separate delete
      // matters for the empty row, where no key follows to overwrite the selection.
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(field, Qt::Key_Delete);
      QTest::keyClicks(field, typed);
      Close(dialog, how);
    });
    form1.Configure1->trigger();
    // The corrected value must be both in the file and back in the control: after 2000 is typed,
    // each holds 1200.
    QCOMPARE(Stored(key.toUtf8().constData()), expected);
    QCOMPARE(ControlValue(*form1.Form2, key), expected);
  }

  // Letters and Enter typed into the interval field: each refused with a beep, the text and the dialog unchanged.
  void RefusedKeysBeep_data() {
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("expected");
    const auto keys = [](std::initializer_list<Qt::Key> list) {
      QTestEventList events;
      for (const Qt::Key key : list) events.addKeyClick(key);
      return events;
    };
    QTestEventList decimalSeparator;
    // The separator depends on the locale, so it is sent as a character, not as a fixed key code.
    decimalSeparator.addKeyClicks(QLocale().decimalPoint());
    QTest::newRow("letters") << keys({Qt::Key_A, Qt::Key_B}) << 2 << "30";
    QTest::newRow("space") << keys({Qt::Key_Space}) << 1 << "30";
    QTest::newRow("Enter") << keys({Qt::Key_Return}) << 1 << "30";
    QTest::newRow("keypad Enter") << keys({Qt::Key_Enter}) << 1 << "30";
    // The field takes 3015 although the highest interval is 180: digits and signs are not checked
    // against the range while typing, only when the value is used.
    QTest::newRow("digits") << keys({Qt::Key_1, Qt::Key_5}) << 0 << "3015";
    QTest::newRow("signs") << keys({Qt::Key_Plus, Qt::Key_Minus}) << 0 << "30+-";
    QTest::newRow("decimal separator") << decimalSeparator << 0 << "30" + QLocale().decimalPoint();
    QTest::newRow("backspace") << keys({Qt::Key_Backspace}) << 0 << "3";
    QTest::newRow("Up") << keys({Qt::Key_Up}) << 0 << "31";
  }
  void RefusedKeysBeep() {
    QFETCH(QTestEventList, keys);
    QFETCH(int, beeps);
    QFETCH(QString, expected);
    Program program;
    ui::TForm2& dialog = *program.Form1.Form2;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.SpinEdit2->setFocus();
    // Puts the caret after the default 30 with nothing selected, so that digits append, giving
    // 3015, and Backspace leaves 3.
    QTest::keyClick(dialog.SpinEdit2, Qt::Key_End);
    // Beeps are counted through the signal for a refused key, so the test needs no sound.
    QSignalSpy refused(dialog.SpinEdit2, &ui::SpinEdit::KeyRefused);
    keys.simulate(dialog.SpinEdit2);
    QCOMPARE(refused.count(), beeps);
    QCOMPARE(dialog.SpinEdit2->text(), expected);
    // Enter would normally press a dialog's default button; the dialog must still be open after
    // it.
    QVERIFY(dialog.isVisible());
  }

  void FailedWriteIsShownAndTheDialogStillCloses_data() {
    QTest::addColumn<CloseBy>("how");
    QTest::newRow("OK") << CloseBy::OK;
    QTest::newRow("title bar") << CloseBy::TitleBar;
    QTest::newRow("Escape") << CloseBy::Escape;
  }
  void FailedWriteIsShownAndTheDialogStillCloses() {
    QFETCH(CloseBy, how);
    const std::filesystem::path unwritable = settings_->MakeUnwritable();
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    QString text;
    bool closed = false;
    WhenOpen<ui::TForm2>([&](ui::TForm2& dialog) {
      Close(dialog, how);
      closed = dialog.isHidden();
    });
    // Both callbacks are queued before the trigger. The box has to be dismissed from here, as
    // nobody else would answer it, and its text is kept for comparison afterwards.
    WhenOpen<QMessageBox>([&](QMessageBox& box) {
      text = box.text();
      box.button(QMessageBox::Ok)->click();
    });
    form1.Configure1->trigger();
    QCOMPARE(text, QString::fromStdString("Unable to write to " + unwritable.string() + "."));
    QVERIFY(closed);
    QVERIFY(form1.isVisible());
  }

  // The figures under the speed slider are the words per minute at its left end, middle and right end, rounded
  // either way.
  void SpeedFiguresAreTheWordsPerMinuteOfTheSlider() {
    Program program;
    ui::TForm2& dialog = *program.Form1.Form2;
    // The slider counts milliseconds per unit, so its maximum is the slowest speed and its minimum
    // the fastest.
    const int slowest = dialog.TrackBar1->maximum();
    const int fastest = dialog.TrackBar1->minimum();
    // Dividing by 2.0 keeps the half: 55 and 110 give a middle of 82.5, not 82.
    const std::pair<QLabel*, double> figures[] = {
        {dialog.Label3, fastest}, {dialog.Label4, (fastest + slowest) / 2.0}, {dialog.Label5, slowest}};
    for (const auto& [label, unit_ms] : figures) {
      const double exact = MeasuredWordsPerMinute(unit_ms);
      const int shown = label->text().toInt();
      QVERIFY2(shown == std::floor(exact) || shown == std::ceil(exact),
               qPrintable(QString("%1 reads %2; at %3 ms per unit it is %4 words per minute")
                              .arg(label->objectName(), label->text())
                              .arg(unit_ms)
                              .arg(exact)));
    }
  }

  // Each control's tooltip says its value, as it was read and as it changes, in its unit.
  void ControlsSayTheirValuesInTheirToolTips() {
    // The lowest values too, which the controls held before they were read.
    settings_->Write("[Keyquill]\nTone=500\nLeftChannel=30000\nRightChannel=0\nSpeed=110\n");
    Program program;
    ui::TForm2& dialog = *program.Form1.Form2;
    // A Qt slider emits valueChanged only when its value differs, so a control already at the
    // stored value gets no signal. Its tooltip must be filled all the same.
    QCOMPARE(dialog.SpinEdit1->toolTip(), "500 Hz");
    QCOMPARE(dialog.TrackBar2->toolTip(), "30000 of 32767");
    QCOMPARE(dialog.TrackBar3->toolTip(), "0 of 32767");
    QCOMPARE(dialog.TrackBar1->toolTip(), "110 ms per unit, about 10 wpm");
    dialog.TrackBar1->setValue(55);
    QCOMPARE(dialog.TrackBar1->toolTip(), "55 ms per unit, about 19 wpm");
    QVERIFY(!QToolTip::isVisible());  // values set from the settings file are not announced
  }

  // While a control is moved the tooltip shows the value it moves to, without waiting for the pointer to rest.
  void MovingAControlShowsItsValue_data() {
    // The control is named by its objectName. A row with text in "typed" replaces the field's
    // content and ignores "key"; an empty one presses the key once.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("left volume up a step") << "TrackBar2" << "" << int(Qt::Key_Right) << "30001 of 32767";
    QTest::newRow("right volume to the end") << "TrackBar3" << "" << int(Qt::Key_End) << "32767 of 32767";
    QTest::newRow("speed to the fast end") << "TrackBar1" << "" << int(Qt::Key_Home) << "55 ms per unit, about 19 wpm";
    // One page is 10 ms: from the default 80 to 90.
    QTest::newRow("speed a page slower") << "TrackBar1" << "" << int(Qt::Key_PageUp) << "90 ms per unit, about 12 wpm";
    QTest::newRow("tone stepped") << "SpinEdit1" << "" << int(Qt::Key_Up) << "851 Hz";
    QTest::newRow("tone typed") << "SpinEdit1" << "700" << 0 << "700 Hz";
    QTest::newRow("tone typed too high") << "SpinEdit1" << "2000" << 0 << "1200 Hz, the highest tone";
    // 7 is what the field holds on the way to 700. The tooltip tells the value it would count as
    // at that moment, the lowest tone.
    QTest::newRow("tone typed half way") << "SpinEdit1" << "7" << 0 << "500 Hz, the lowest tone";
  }
  void MovingAControlShowsItsValue() {
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, shown);
    Program program;
    ui::TForm2& dialog = *program.Form1.Form2;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* moved = dialog.findChild<QWidget*>(control);
    moved->setFocus();
    if (!typed.isEmpty()) {
      QTest::keyClick(moved, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(moved, typed);
    } else {
      QTest::keyClick(moved, Qt::Key(key));
    }
    // The tooltip may appear only after events have been processed, so this polls instead of
    // checking once.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), shown);
    QCOMPARE(moved->toolTip(), shown);
    // The application shares one tooltip, so it is dismissed here and not left up for the next
    // row.
    QToolTip::hideText();
  }

  // A drag shows the value under the pointer all the way.
  void DraggingTheSpeedSliderShowsTheValueAsItGoes() {
    Program program;
    ui::TForm2& dialog = *program.Form1.Form2;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSlider& slider = *dialog.TrackBar1;
    // The press must land on the handle, since a press on the groove would not begin a drag. At 80
    // in a range of 55 to 110 the handle is 25/55, about 45 percent, of the way along.
    const int handle_x =
        QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), slider.value(), slider.width());
    const int middle_y = slider.height() / 2;
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(handle_x, middle_y));
    QTest::mouseMove(&slider, QPoint(slider.width() - 1, middle_y));
    // Checked with the button still down, so the value has to be shown during the drag and not
    // merely on release.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), "110 ms per unit, about 10 wpm");
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 1, middle_y));
    QCOMPARE(slider.value(), 110);
  }

  // The words per minute in the speed's tooltip are those the sound measures in the keying chosen, rounded, and a
  // speed above the US limit for an automatic identification says so.
  void SpeedToolTipCountsTheWordsPerMinuteOfTheSound_data() {
    QTest::addColumn<bool>("standard");
    QTest::newRow("classic") << false;
    QTest::newRow("standard") << true;
  }
  void SpeedToolTipCountsTheWordsPerMinuteOfTheSound() {
    QFETCH(bool, standard);
    Program program;
    // The keying is chosen on the main form before the dialog is shown; the dialog's word counts
    // must follow it.
    program.Form1.StandardKeying1->setChecked(standard);
    ui::TForm2& dialog = *program.Form1.Form2;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSlider& slider = *dialog.TrackBar1;
    for (const int unit_ms : {55, 60, 62, 67, 73, 80, 93, 110}) {
      slider.setValue(unit_ms);
      const double measured =
          MeasuredWordsPerMinute(unit_ms, standard ? synthesis::KeyingShape::Standard : synthesis::KeyingShape::Classic);
      QString expected = QString("%1 ms per unit, about %2 wpm").arg(unit_ms).arg(std::lround(measured));
      // The limit is compared with the unrounded speed, so 20.3 would read "about 20 wpm" and
      // still carry the note. Classic keying at 55 ms, about 19 wpm, stays without it.
      if (measured > 20)
        expected += ", above the 20 wpm that US rules allow for an automatic identification (47 CFR 97.119(b)(1))";
      QCOMPARE(slider.toolTip(), expected);
    }
  }
};

// The test class has Q_OBJECT but is defined in a source file, so its generated moc code is
// included after it, at the end.
KEYQUILL_UI_TEST_MAIN(ConfigureDialogTest)
#include "ConfigureDialogTest.moc"
