#include <QElapsedTimer>
#include <QThread>

#include <optional>

#include "CycleTest.h"
#include "ui/LengthLimitedEdit.h"

// Ticks keep time in real time: a beacon that identifies every 10 minutes must not come later and later. Each
// tick here takes 40 ms of work besides, as on a busy machine; a timer that counted its 600 ms from the end of the
// previous tick's work would fall 40 ms further behind with every tick.
class CycleTimingTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { cycletest::ForgetTheRun(); }

  void TicksDoNotFallBehind() {
    constexpr int kTickCount = 20;
    constexpr qint64 kTick_ms = 600;
    constexpr unsigned long kWorkPerTick_ms = 40;

    const uitest::TemporarySettings settings;
    const cycletest::PlaybackCapture capture;
    uitest::Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("e");

    QElapsedTimer clock;
    QList<qint64> ticks_ms;
    QObject::connect(form1.Timer1, &QTimer::timeout, [&] {
      ticks_ms << clock.elapsed();
      QThread::msleep(kWorkPerTick_ms);
    });
    clock.start();
    form1.Start->click();
    QVERIFY(QTest::qWaitFor([&] { return ticks_ms.size() >= kTickCount; }, 3 * kTickCount * kTick_ms));

    QList<qint64> lateness_ms;
    for (int k = 1; k <= kTickCount; ++k) lateness_ms << ticks_ms[k - 1] - k * kTick_ms;
    qInfo() << "lateness of each tick (ms):" << lateness_ms;
    QCOMPARE(ui::TicksRemaining, 3000 - kTickCount);
    for (const qint64 late_ms : lateness_ms) QVERIFY2(late_ms >= 0, "a tick came early");
    // Loose enough for a loaded machine; a drifting timer would be 19 × 40 ms = 760 ms late by the last tick.
    QVERIFY2(lateness_ms.back() <= 300, "the last tick is late");
    QVERIFY2(lateness_ms.back() - lateness_ms.front() <= 200, "lateness grows from tick to tick");
  }
};

KEYQUILL_UI_TEST_MAIN(CycleTimingTest)
#include "CycleTimingTest.moc"
