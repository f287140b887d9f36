/*
 * Drives the spin field with simulated keys and mouse clicks and checks how its text, its value
 * and its accepted value relate. Each test builds its own window, types into the field and reads
 * the result back. Typing alone may leave the text outside 500 to 1200; a step, a value set by
 * code or the focus moving on brings it back within range.
 */
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "UiTest.h"
#include "ui/SpinEdit.h"

namespace {

enum class Step { UpKey, DownKey, UpButton, DownButton };

// The tone field's range, in a window with a second field to move the focus to.
struct Window {
  QWidget widget;
  // The parent widget owns both fields and deletes them, so the raw pointers need no cleanup. It
  // must stay declared before them, since their initialisers take its address.
  ui::SpinEdit* field = new ui::SpinEdit(500, 1200, &widget);
  QLineEdit* elsewhere = new QLineEdit(&widget);

  Window() {
    auto* layout = new QVBoxLayout(&widget);
    layout->addWidget(field);
    layout->addWidget(elsewhere);
    widget.show();
  }

  // Replaces the field's text with `text` typed key by key.
  void Type(const QString& text) {
    // Select all and delete first, so that typing an empty string leaves the field empty instead
    // of keeping its old text.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
  }

  void Press(Step step) {
    if (step == Step::UpKey || step == Step::DownKey) {
      QTest::keyClick(field, step == Step::UpKey ? Qt::Key_Up : Qt::Key_Down);
      return;
    }
    // The arrows are not widgets of their own, so the style is asked where it draws them and the
    // click goes to the middle of that rectangle.
    QStyleOptionSpinBox option;
    option.initFrom(field);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const auto button = step == Step::UpButton ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
    const QRect area = field->style()->subControlRect(QStyle::CC_SpinBox, &option, button, field);
    QTest::mouseClick(field, Qt::LeftButton, {}, area.center());
  }
};

}  // namespace

// Lets a Step be stored in a test data column; the macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Step)

class SpinEditTest : public QObject {
  Q_OBJECT

 private slots:
  void ValueIsTheIntegerTheTextSpells_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::newRow("in range") << "700" << 700;
    QTest::newRow("above the range, not yet pulled in") << "2000" << 2000;
    QTest::newRow("with a plus sign") << "+700" << 700;
    QTest::newRow("negative") << "-5" << -5;
    // Text that spells no int reads as 500, the low end of the range.
    QTest::newRow("empty") << "" << 500;
    QTest::newRow("a fraction") << "7.5" << 500;
    QTest::newRow("signs only") << "+-" << 500;
    QTest::newRow("too large for an integer") << "99999999999" << 500;
  }
  void ValueIsTheIntegerTheTextSpells() {
    QFETCH(QString, typed);
    QFETCH(int, value);
    Window window;
    window.Type(typed);
    QCOMPARE(window.field->text(), typed);
    QCOMPARE(window.field->Value(), value);
  }

  void ValueSetFromOutsideIsPulledIntoRange() {
    Window window;
    // The first pair is spelled out because the list's element type is deduced from it; bare
    // braces give none.
    for (const auto& [given, held] : {std::pair{2000, 1200}, {-3, 500}, {800, 800}, {1200, 1200}}) {
      window.field->SetValue(given);
      QCOMPARE(window.field->Value(), held);
      QCOMPARE(window.field->text(), QString::number(held));
    }
  }

  void StepsByOne_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("value");
    QTest::newRow("Up key") << "850" << Step::UpKey << 851;
    QTest::newRow("Down key") << "850" << Step::DownKey << 849;
    QTest::newRow("up button") << "850" << Step::UpButton << 851;
    QTest::newRow("down button") << "850" << Step::DownButton << 849;
    QTest::newRow("up at the top") << "1200" << Step::UpKey << 1200;
    QTest::newRow("down at the bottom") << "500" << Step::DownKey << 500;
    // The result is clamped after the step: 1999 is still above the range, so 1200 is expected,
    // not 1199.
    QTest::newRow("down from above the range") << "2000" << Step::DownKey << 1200;
    QTest::newRow("up from below the range") << "100" << Step::UpKey << 500;
    // A lone sign reads as 500, so one step up gives 501.
    QTest::newRow("up from no integer") << "-" << Step::UpKey << 501;
    QTest::newRow("down from the largest integer") << "2147483647" << Step::DownButton << 1200;
  }
  void StepsByOne() {
    QFETCH(QString, typed);
    QFETCH(Step, step);
    QFETCH(int, value);
    Window window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.widget));
    window.Type(typed);
    window.Press(step);
    QCOMPARE(window.field->Value(), value);
  }

  void FocusMovingOnPullsIntoRange() {
    Window window;
    // Focus changes reach the fields only while their window is active.
    QVERIFY(QTest::qWaitForWindowActive(&window.widget));
    window.field->setFocus();
    const int before = window.field->AcceptedValue();
    window.Type("2000");
    QCOMPARE(window.field->text(), "2000");
    QCOMPARE(window.field->AcceptedValue(), before);  // still being typed
    window.elsewhere->setFocus();
    QCOMPARE(window.field->text(), "1200");
    QCOMPARE(window.field->AcceptedValue(), 1200);
  }
};

KEYQUILL_UI_TEST_MAIN(SpinEditTest)
#include "SpinEditTest.moc"
