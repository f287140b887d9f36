#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextLayout>

#include "UiTest.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/Unit6.h"

// A label's text as drawn: a label for a field shows its shortcut letter underlined, not the "&" before it.
QString ShownText(const QLabel& label) {
  if (label.buddy() == nullptr) return label.text();
  return QString(label.text()).replace("&&", "\x01").remove('&').replace("\x01", "&");
}

// Text measured as the windows draw it, in the fonts this machine has: where "MS Sans Serif" is missing, in the
// face chosen in its place. Every caption fits its control and the Help text shows every line whole.
class TextFitsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { settings_.emplace(); }
  void cleanup() { settings_.reset(); }

  void HelpLinesAreNotWrapped() {
    uitest::Program program;
    QWidget& help = program.Form1.HelpWindow();
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    auto* memo = help.findChild<QPlainTextEdit*>("Memo1");
    const QFontMetrics metrics(memo->font());
    for (QTextBlock line = memo->document()->begin(); line.isValid(); line = line.next()) {
      QVERIFY2(line.layout()->lineCount() == 1,
               qPrintable(QString("\"%1\" (%2 px) wraps in %3 px")
                              .arg(line.text())
                              .arg(metrics.horizontalAdvance(line.text()))
                              .arg(memo->viewport()->width())));
    }
    QVERIFY2(!memo->verticalScrollBar()->isVisible(), "the Help text does not fit its window");
    QVERIFY2(!memo->horizontalScrollBar()->isVisible(), "the Help text scrolls sideways");
  }

  void CaptionsFitTheirControls_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("countdown");
    QTest::addColumn<QString>("channel");  // empty: no busy input, the channel not shown
    // The longest interval, which the Schedule dialog names, and a long schedule on the clock for the status bar;
    // the status bar's longest figures within the hour: a countdown on the clock, beside the schedule and PTT of
    // the longest name.
    QTest::newRow("on the clock") << "[Keyquill]\nInterval=180\nSchedule=OnTheClock\nPeriod=10m\nOffset=2m30s\n"
                                     "PttType=PARALLEL\nPttPort=/dev/parport0\n"
                                  << "59:59 to 23:30:00 UTC" << "";
    // After activity, when the next identification is due, beside the channel's state.
    QTest::newRow("after activity") << "[Keyquill]\nAfterActivity=59m30s\nPttType=PARALLEL\nPttPort=/dev/parport0\n"
                                       "DcdType=PIPE\nDcdPort=/run/busy\n"
                                    << "due by 23:30:00 UTC" << "channel clear";
  }
  void CaptionsFitTheirControls() {
    QFETCH(QString, settings);
    QFETCH(QString, countdown);
    QFETCH(QString, channel);
    settings_->Write(settings.toStdString());
    uitest::Program program;
    // Pause's longer caption, shown while the countdown is held.
    program.Form1.Pause->setText("Resume");
    program.Form1.Countdown1->setText(countdown);
    program.Form1.ChannelNote1->setText(channel);
    program.Form1.ChannelNote1->setVisible(!channel.isEmpty());
    ui::TForm6 form6(&program.Form1);
    for (QWidget* window : {static_cast<QWidget*>(&program.Form1), static_cast<QWidget*>(program.Form1.Form2),
                            static_cast<QWidget*>(&form6)}) {
      window->show();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->window() != window) continue;  // a dialog's, checked with it
        if (!label->isVisibleTo(window)) continue;  // not drawn, nor laid out
        // A label that wraps shows all its lines; any other, its text on one line.
        if (label->wordWrap()) {
          const int needed = label->heightForWidth(label->width());
          QVERIFY2(needed <= label->height(),
                   qPrintable(QString("%1 \"%2\" needs %3 px of height, has %4")
                                  .arg(label->objectName(), label->text())
                                  .arg(needed)
                                  .arg(label->height())));
          continue;
        }
        const int needed = label->fontMetrics().horizontalAdvance(ShownText(*label));
        QVERIFY2(needed <= label->contentsRect().width(),
                 qPrintable(QString("%1 \"%2\" needs %3 px").arg(label->objectName(), label->text()).arg(needed)));
        QVERIFY2(label->parentWidget()->rect().contains(label->geometry()),
                 qPrintable(label->objectName() + " reaches past " + label->parentWidget()->objectName()));
      }
      // Push buttons show their captions; the tool button of a text box's mark shows only its icon.
      for (QPushButton* button : window->findChildren<QPushButton*>()) {
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin;
        QVERIFY2(needed <= button->width(),
                 qPrintable(QString("%1 \"%2\" needs %3 px").arg(button->objectName(), button->text()).arg(needed)));
      }
      for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        QVERIFY2(box->rect().contains(title), qPrintable(box->objectName() + "'s title reaches past its frame"));
      }
    }
    // The status bar's figures fit beside each other without widening the window.
    QCOMPARE(program.Form1.width(), program.Form1.centralWidget()->width());
    // The message box shows all 40 characters of a message, inside its frame and Qt's 2 px margins.
    ui::LengthLimitedEdit& edit = *program.Form1.Edit1;
    const int frame = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit);
    QVERIFY(edit.fontMetrics().horizontalAdvance(QString(40, 'M')) <= edit.width() - 2 * (frame + 2));
  }

 private:
  std::optional<uitest::TemporarySettings> settings_;
};

KEYQUILL_UI_TEST_MAIN(TextFitsTest)
#include "TextFitsTest.moc"
