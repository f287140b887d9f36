// The Schedule dialog on a real settings file, and the beacon cycle on the clock: Start counts down to the next
// boundary, names it on the status line and sends on it.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "CycleTest.h"
#include "tests/support/TemporaryFolder.h"
#include "ui/Unit6.h"

using uitest::Program;

class ScheduleDialogTest : public QObject {
  Q_OBJECT

  std::optional<cycletest::CycleFixture> run_;

  // Opens the Schedule dialog from the menu of a fresh main window and runs `act` inside it.
  static void UseSchedule(const std::function<void(ui::TForm6&)>& act) {
    Program program;
    uitest::WhenOpen<ui::TForm6>(act);
    program.Form1.Schedule1->trigger();
  }

 private slots:
  void init() { run_.emplace(); }
  void cleanup() { run_.reset(); }

  void StoresTheRuleOnOKAndNothingOnCancel() {
    run_->settings.Write("[Keyquill]\nInterval=12\n");
    UseSchedule([](ui::TForm6& form6) {
      QVERIFY(form6.AfterEachTransmission->isChecked());
      QCOMPARE(form6.IntervalNote->text(), "The interval set in Configure: 12 minutes");
      QVERIFY(!form6.Period->isEnabled());
      form6.OnTheClock->setChecked(true);
      QVERIFY(form6.Period->isEnabled());
      form6.Period->setText("5m");
      form6.Offset->setText("2m");
      form6.Slot->setText("30s");
      form6.Cancel->click();
    });
    QCOMPARE(run_->settings.Read(), "[Keyquill]\nInterval=12\n");

    UseSchedule([](ui::TForm6& form6) {
      form6.OnTheClock->setChecked(true);
      form6.Period->setText("5m");
      form6.Offset->setText(" 2m ");
      form6.Slot->setText("30s");
      form6.OK->click();
    });
    QCOMPARE(run_->settings.Read(), "[Keyquill]\nInterval=12\nSchedule=OnTheClock\nPeriod=5m\nOffset=2m\nSlot=30s\n"
                                    "ClearFor=2s\nAfterActivity=\n");

    UseSchedule([](ui::TForm6& form6) {
      QVERIFY(form6.OnTheClock->isChecked());
      QCOMPARE(form6.Period->text(), "5m");
      QCOMPARE(form6.Offset->text(), "2m");
      QCOMPARE(form6.Slot->text(), "30s");
      form6.AfterEachTransmission->setChecked(true);
      form6.OK->click();
    });
    QVERIFY(QString::fromStdString(run_->settings.Read()).contains("Schedule=AfterEachTransmission\n"));
  }

  // A rule that cannot be kept is refused, naming what is wrong, and the dialog stays open with what was entered.
  void ARuleThatCannotBeKeptIsRefused_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("said");
    QTest::newRow("no duration") << "1.5m" << "0s" << "Period \"1.5m\"";
    QTest::newRow("too long") << "25h" << "0s" << "25h";
    QTest::newRow("offset not less than the period") << "5m" << "5m" << "offset 5m";
  }
  void ARuleThatCannotBeKeptIsRefused() {
    QFETCH(QString, period);
    QFETCH(QString, offset);
    QFETCH(QString, said);
    std::optional<QString> shown;
    bool openAfter = false;
    UseSchedule([&](ui::TForm6& form6) {
      form6.OnTheClock->setChecked(true);
      form6.Period->setText(period);
      form6.Offset->setText(offset);
      shown = uitest::ErrorBoxDuring([&form6] { form6.OK->click(); });
      openAfter = form6.isVisible();
      form6.Cancel->click();
    });
    QVERIFY(shown);
    QVERIFY2(shown->contains(said), qPrintable(*shown));
    QVERIFY(openAfter);
    QCOMPARE(run_->settings.Read(), "");
  }

  // After activity: its timings stored as typed, read back into the fields, and the older rule left beneath it; the
  // clear time is every rule's.
  void AfterActivityIsStoredAndReadBack_data() {
    QTest::addColumn<QStringList>("typed");  // longest, quiet, least spacing, clear for
    QTest::addColumn<bool>("yield");
    QTest::addColumn<QString>("stored");
    QTest::newRow("shortest") << QStringList{"30s", "1s", "10s", "0.5s"} << true
                              << "ClearFor=0.5s\nAfterActivity=30s\nQuiet=1s\nMinSpacing=10s\nYield=1\n";
    QTest::newRow("the US rule") << QStringList{"10m", "5s", "1m", "2s"} << false
                                 << "ClearFor=2s\nAfterActivity=10m\nQuiet=5s\nMinSpacing=1m\nYield=0\n";
    QTest::newRow("longest") << QStringList{" 1h ", "10m", "1h", "1m"} << false
                             << "ClearFor=1m\nAfterActivity=1h\nQuiet=10m\nMinSpacing=1h\nYield=0\n";
  }
  void AfterActivityIsStoredAndReadBack() {
    QFETCH(QStringList, typed);
    QFETCH(bool, yield);
    QFETCH(QString, stored);
    run_->settings.Write("[Keyquill]\nSchedule=OnTheClock\nPeriod=5m\n");
    UseSchedule([&](ui::TForm6& form6) {
      QVERIFY(form6.OnTheClock->isChecked());
      QVERIFY(!form6.Longest->isEnabled() && !form6.Yield->isEnabled());
      QVERIFY(form6.ClearFor->isEnabled());
      form6.AfterActivity->setChecked(true);
      QVERIFY(form6.Longest->isEnabled() && form6.Yield->isEnabled() && !form6.Period->isEnabled());
      form6.Longest->setText(typed[0]);
      form6.Quiet->setText(typed[1]);
      form6.MinSpacing->setText(typed[2]);
      form6.ClearFor->setText(typed[3]);
      form6.Yield->setChecked(yield);
      form6.OK->click();
    });
    QCOMPARE(QString::fromStdString(run_->settings.Read()), "[Keyquill]\nSchedule=OnTheClock\nPeriod=5m\n" + stored);

    UseSchedule([&](ui::TForm6& form6) {
      QVERIFY(form6.AfterActivity->isChecked());
      QCOMPARE(QStringList({form6.Longest->text(), form6.Quiet->text(), form6.MinSpacing->text(),
                            form6.ClearFor->text()}),
               QStringList({typed[0].trimmed(), typed[1], typed[2], typed[3]}));
      QCOMPARE(form6.Yield->isChecked(), yield);
      QCOMPARE(form6.Period->text(), "5m");
      form6.OnTheClock->setChecked(true);
      form6.OK->click();
    });
    const QString back = QString::fromStdString(run_->settings.Read());
    QVERIFY2(back.contains("Schedule=OnTheClock\n") && back.contains("\nAfterActivity=\n") &&
                 back.contains("ClearFor=" + typed[3] + "\n"),
             qPrintable(back));
  }

  // Timings out of their ranges, or no durations, are refused naming the value, and nothing is stored; the clear
  // time is checked whatever the rule.
  void ChannelTimingsThatCannotBeKeptAreRefused_data() {
    QTest::addColumn<bool>("afterActivity");
    QTest::addColumn<QStringList>("typed");  // longest, quiet, least spacing, clear for
    QTest::addColumn<QString>("said");
    QTest::newRow("longest too short") << true << QStringList{"10s", "5s", "1m", "2s"}
                                       << "time after activity 10s is not from 30s to 1h";
    QTest::newRow("quiet too long") << true << QStringList{"10m", "2h", "1m", "2s"} << "quiet time 2h";
    QTest::newRow("spacing too short") << true << QStringList{"10m", "5s", "5s", "2s"} << "least spacing 5s";
    QTest::newRow("no clear time") << true << QStringList{"10m", "5s", "1m", "0s"}
                                   << "clear time 0s is not from 0.5s to 1m";
    QTest::newRow("hundredths") << true << QStringList{"10m", "5s", "1m", "0.25s"} << "Clear time \"0.25s\"";
    QTest::newRow("no duration") << true << QStringList{"ten minutes", "5s", "1m", "2s"}
                                 << "Time after activity \"ten minutes\"";
    QTest::newRow("clear time of the older rules") << false << QStringList{"10m", "5s", "1m", "2m"}
                                                   << "clear time 2m";
  }
  void ChannelTimingsThatCannotBeKeptAreRefused() {
    QFETCH(bool, afterActivity);
    QFETCH(QStringList, typed);
    QFETCH(QString, said);
    std::optional<QString> shown;
    UseSchedule([&](ui::TForm6& form6) {
      (afterActivity ? form6.AfterActivity : form6.AfterEachTransmission)->setChecked(true);
      form6.Longest->setText(typed[0]);
      form6.Quiet->setText(typed[1]);
      form6.MinSpacing->setText(typed[2]);
      form6.ClearFor->setText(typed[3]);
      shown = uitest::ErrorBoxDuring([&form6] { form6.OK->click(); });
      QVERIFY(form6.isVisible());
      form6.Cancel->click();
    });
    QVERIFY(shown);
    QVERIFY2(shown->contains(said), qPrintable(*shown));
    QCOMPARE(run_->settings.Read(), "");
  }

  // On the clock, Start sends nothing yet: it counts down to the next boundary (7 s into each 10 s) and names it; at
  // the end of the countdown the sound is sent with its first tone on the boundary, and the countdown goes on to the
  // next one.
  void OnTheClockStartCountsDownToTheNextBoundaryAndSendsOnIt() {
    run_->settings.Write("[Keyquill]\nLastText=e\nSchedule=OnTheClock\nPeriod=10s\nOffset=7s\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Timer1->setInterval(24 * 3600 * 1000);  // the test fires the ticks itself
    form1.Start->click();
    QVERIFY(!run_->capture.TakePlayed());
    const QString first = form1.Label1->text();
    QVERIFY2(first.startsWith("Next: ") && first.mid(6, 12).endsWith("7 UTC"), qPrintable(first));
    // The status bar counts down to that start (the one after the next boundary where that is too near to prepare
    // for), to the second, and names the schedule.
    const QString countdown = form1.Countdown1->text();
    QVERIFY2(countdown.contains(QRegularExpression("^00:[01]\\d to ")) && countdown.endsWith(first.mid(6, 12)),
             qPrintable(countdown));
    QCOMPARE(form1.ScheduleNote1->text(), "on the clock, every 10s at +7s");
    QVERIFY(form1.Timer1->isActive());
    QVERIFY2(ui::TicksRemaining >= 1 && ui::TicksRemaining <= 17, qPrintable(QString::number(ui::TicksRemaining)));
    QCOMPARE(form1.ProgressBar1->maximum(), ui::TicksRemaining);

    while (ui::TicksRemaining > 1) form1.Timedout();
    form1.Timedout();
    QVERIFY(run_->capture.TakePlayed());
    const QString next = form1.Label1->text();
    QVERIFY2(next.startsWith("Next: ") && next != first, qPrintable(next));
    QVERIFY(form1.Timer1->isActive());
  }

  // After activity on a named pipe's channel, at the shortest timings: Start sends nothing while the channel is idle,
  // however long; a short over makes the identification due, and it goes once activity has stopped for the quiet
  // time, once; then nothing is due again.
  void AfterActivityIdentifiesOnceAfterAShortOverAndNeverWhileIdle() {
    const testsupport::TemporaryFolder folder;
    const std::filesystem::path pipe = folder.Path() / "busy";
    QCOMPARE(mkfifo(pipe.c_str(), 0600), 0);
    run_->settings.Write("[Keyquill]\nLastText=e\nDcdType=PIPE\nDcdPort=" + pipe.string() +
                         "\nAfterActivity=30s\nQuiet=1s\nClearFor=0.5s\nMinSpacing=10s\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Start->click();
    QCOMPARE(form1.ScheduleNote1->text(), "after activity, 30s");
    QTRY_VERIFY_WITH_TIMEOUT(form1.ChannelTimer1->isActive(), 5000);  // the pipe opened
    std::ofstream writer(pipe);
    writer << "0" << std::endl;
    QTRY_COMPARE_WITH_TIMEOUT(form1.ChannelNote1->text(), "channel clear", 5000);
    QCOMPARE(form1.Countdown1->text(), "nothing due");
    QVERIFY2(form1.Label1->text().startsWith("No activity since the last identification"),
             qPrintable(form1.Label1->text()));
    QTest::qWait(2000);
    QVERIFY(!run_->capture.TakePlayed());

    writer << "1" << std::endl;
    QTRY_COMPARE_WITH_TIMEOUT(form1.ChannelNote1->text(), "channel busy", 5000);
    QVERIFY2(form1.Countdown1->text().startsWith("due by "), qPrintable(form1.Countdown1->text()));
    QVERIFY2(cycletest::StatusLine(form1).startsWith("Identification due by "),
             qPrintable(cycletest::StatusLine(form1)));
    QTest::qWait(300);
    writer << "0" << std::endl;
    const auto overEnded = std::chrono::steady_clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(run_->capture.PlayedSize() > 0, 10000);
    // Not before the communication had ended: activity stopped for the quiet time.
    QVERIFY(std::chrono::steady_clock::now() - overEnded >= std::chrono::seconds(1));
    QTRY_COMPARE_WITH_TIMEOUT(form1.Countdown1->text(), "nothing due", 10000);
    QVERIFY(run_->capture.TakePlayed());
    QTest::qWait(2000);
    QVERIFY(!run_->capture.TakePlayed());
    QCOMPARE(form1.Countdown1->text(), "nothing due");
  }

  // After each transmission with a busy input: a Start on a busy channel keys nothing and says so; the transmission
  // goes once the channel has been clear for the clear time, and the interval counts from its end.
  void AfterEachTransmissionABusyChannelKeepsTheTransmissionBackUntilItIsClear() {
    const testsupport::TemporaryFolder folder;
    const std::filesystem::path pipe = folder.Path() / "busy";
    QCOMPARE(mkfifo(pipe.c_str(), 0600), 0);
    // Open for reading too, so that it opens before the transmitter's reader does.
    const int writer = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const auto say = [writer](const char* line) { QCOMPARE(write(writer, line, 2), 2); };
    say("1\n");
    run_->settings.Write("[Keyquill]\nLastText=e\nInterval=1\nDcdType=PIPE\nDcdPort=" + pipe.string() +
                         "\nClearFor=0.5s\n");
    // Kept back after the sound output has been opened: nothing is played into it.
    const auto played = [this] { return run_->capture.TakePlayed().value_or(cycletest::Bytes()).size(); };
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Start->click();
    QCOMPARE(played(), 0u);
    QVERIFY2(cycletest::StatusLine(form1).startsWith("Not keyed: channel busy"),
             qPrintable(cycletest::StatusLine(form1)));
    QCOMPARE(form1.ChannelNote1->text(), "channel busy");
    QCOMPARE(form1.Countdown1->text(), "waiting for a clear channel");
    QVERIFY(!form1.Timer1->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(cycletest::StatusLine(form1).startsWith("Deferred: the channel is busy"), 5000);
    QTest::qWait(1000);
    QCOMPARE(played(), 0u);

    say("0\n");
    const auto cleared = std::chrono::steady_clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(run_->capture.PlayedSize() > 0, 10000);
    QVERIFY(std::chrono::steady_clock::now() - cleared >= std::chrono::milliseconds(500));
    QTRY_VERIFY_WITH_TIMEOUT(form1.Timer1->isActive(), 10000);
    QVERIFY2(form1.Countdown1->text().endsWith(" left"), qPrintable(form1.Countdown1->text()));
    QCOMPARE(form1.ChannelNote1->text(), "channel clear");
    QVERIFY(played() > 0);
    close(writer);
  }

  // On the clock with a busy input: a boundary's transmission that the busy channel kept back goes once the channel
  // has been clear for the clear time while it still fits its slot, and is skipped once it no longer can.
  void OnTheClockABusyChannelKeepsTheTransmissionBackWhileItFitsItsSlot_data() {
    QTest::addColumn<bool>("clears");
    QTest::newRow("clear in time: sent in the slot") << true;
    QTest::newRow("busy through the slot: skipped") << false;
  }
  void OnTheClockABusyChannelKeepsTheTransmissionBackWhileItFitsItsSlot() {
    QFETCH(bool, clears);
    const testsupport::TemporaryFolder folder;
    const std::filesystem::path pipe = folder.Path() / "busy";
    QCOMPARE(mkfifo(pipe.c_str(), 0600), 0);
    const int writer = open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // as above
    QVERIFY(writer >= 0);
    const auto say = [writer](const char* line) { QCOMPARE(write(writer, line, 2), 2); };
    say("1\n");
    run_->settings.Write("[Keyquill]\nLastText=e\nSchedule=OnTheClock\nPeriod=10s\nSlot=3s\nDcdType=PIPE\nDcdPort=" +
                         pipe.string() + "\nClearFor=0.5s\n");
    const auto played = [this] { return run_->capture.TakePlayed().value_or(cycletest::Bytes()).size(); };
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Timer1->setInterval(24 * 3600 * 1000);  // the test fires the ticks itself
    form1.Start->click();
    while (ui::TicksRemaining > 1) form1.Timedout();
    form1.Timedout();  // on the boundary, kept back
    QCOMPARE(played(), 0u);
    QTRY_VERIFY_WITH_TIMEOUT(cycletest::StatusLine(form1).startsWith("Deferred: the channel is busy, the slot holds "
                                                                     "it if keyed by "),
                             5000);
    if (clears) {
      say("0\n");
      QTRY_VERIFY_WITH_TIMEOUT(run_->capture.PlayedSize() > 0, 5000);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(cycletest::StatusLine(form1).startsWith("Skipped: channel busy"), 5000);
      QCOMPARE(played(), 0u);
    }
    // The countdown goes on to the next boundary either way.
    QVERIFY(form1.Timer1->isActive());
    QVERIFY2(form1.Countdown1->text().contains(" to "), qPrintable(form1.Countdown1->text()));
    close(writer);
  }

  // A transmission too long for its slot is never sent, and the status line gives the figures.
  void ATransmissionTooLongForItsSlotIsNotSent() {
    run_->settings.Write("[Keyquill]\nLastText=paris paris\nSchedule=OnTheClock\nPeriod=1m\nSlot=2s\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Start->click();
    QVERIFY2(form1.Label1->toolTip().contains("its slot is 2s") || form1.Label1->text().contains("its slot is 2s"),
             qPrintable(form1.Label1->text()));
    QVERIFY(!form1.Timer1->isActive());
    QCOMPARE(form1.Countdown1->text(), "");  // nothing to count down to
    QVERIFY(!run_->capture.TakePlayed());
  }
};

KEYQUILL_UI_TEST_MAIN(ScheduleDialogTest)
#include "ScheduleDialogTest.moc"
