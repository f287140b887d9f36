/*
 * Checks how error messages reach the user, first as text and then through a real message box. The
 * text rows pass a message to `ui::ErrorBoxText` and compare the result, while the other test
 * throws from a button's handler and reads the box that opens. The box has to be answered by a
 * callback set up before the click.
 */
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

#include "UiTest.h"

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void ErrorBoxAddsAFullStopAfterLaterCharacters_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QByteArray("Unable to write to /tmp/k.ini") << "Unable to write to /tmp/k.ini.";
    QTest::newRow("digit") << QByteArray("error 5") << "error 5.";
    // In ASCII "-" is 45, "." is 46 and "/" is 47, so this row and the hyphen's pin the boundary
    // from both sides.
    QTest::newRow("slash, just after the full stop") << QByteArray("/") << "/.";
    QTest::newRow("full stop") << QByteArray("Done.") << "Done.";
    QTest::newRow("hyphen, just before the full stop") << QByteArray("a-") << "a-";
    QTest::newRow("exclamation mark") << QByteArray("Stop!") << "Stop!";
    QTest::newRow("closing parenthesis") << QByteArray("(none)") << "(none)";
    // The last byte, 0x9F, is above "." only when compared as unsigned; as a negative char it
    // would get no full stop.
    QTest::newRow("byte above 127") << QByteArray("Gr\xc3\xbc\xc3\x9f") << QString::fromUtf8("Grüß.");
    QTest::newRow("empty") << QByteArray() << "";
  }
  void ErrorBoxAddsAFullStopAfterLaterCharacters() {
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    QCOMPARE(ui::ErrorBoxText(message.toStdString()), shown);
  }

  void ExceptionFromAHandlerIsShownAndTheLoopGoesOn() {
    QPushButton button("Fail");
    int clicks = 0;
    ui::ConnectHandler(&button, &QPushButton::clicked, &button, [&] {
      if (++clicks == 1) throw std::runtime_error("Out of memory");
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // The box's properties are copied out here, before OK closes it, and compared after the click
    // returns.
    uitest::WhenOpen<QMessageBox>([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      buttons = box.standardButtons();
      box.button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(title, "Keyquill");
    QCOMPARE(text, "Out of memory.");
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::Ok);

    // The handler throws on its first call only, so this click opens no box and just proves that
    // clicks are still handled.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
  }
};

KEYQUILL_UI_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
