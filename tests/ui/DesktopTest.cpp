// The main window on a real X server while Start plays a transmission through the test run's PulseAudio sink: the
// window answers the window manager's pings and repaints all along, Timer1's ticks wait for the sound's end as they
// would if the playback blocked the window, and the user's keys, Stop and the close button are taken at once.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CycleTest.h"
#include "UiTest.h"
#include "XClient.h"
#include "synthesis/WaveImage.h"
#include "tests/support/DummyRig.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/Unit5.h"

namespace {

using namespace std::chrono_literals;

// The sound of the image the program holds, in milliseconds: 4 bytes a frame, 44100 frames a second.
qint64 SoundLength_ms() { return qint64(synthesis::WaveImage->Size() - 46) / 4 * 1000 / 44100; }

// Calls `act` on a thread of its own, then again `period` after each call has returned, until destroyed.
class Repeatedly {
 public:
  Repeatedly(std::chrono::milliseconds period, std::function<void()> act)
      : thread_([this, period, act = std::move(act)] {
          while (!stop_) {
            act();
            std::this_thread::sleep_for(period);
          }
        }) {}
  ~Repeatedly() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY2(std::getenv("PULSE_SERVER") != nullptr,
             "run this through ctest: its pulseaudio fixture starts the test server and sets PULSE_SERVER");
    settings_.emplace();
    program_.emplace();
  }
  void cleanup() {
    program_.reset();
    settings_.reset();
    cycletest::ForgetTheRun();
  }

  void AnswersPingsAndRepaintsWhileTheSoundPlaysAndTicksKeepTheirTime() {
    ui::TForm1& form1 = program_->Form1;
    QVERIFY(ShowWith("paris"));
    uitest::XClient desktop(form1.winId());

    QElapsedTimer clock;
    QList<qint64> ticks_ms;
    QObject::connect(form1.Timer1, &QTimer::timeout, [&] { ticks_ms << clock.elapsed(); });

    // The status line, blank before Start; "Time remaining..." from Start on.
    const QRect status(form1.Label1->mapTo(&form1, QPoint()), form1.Label1->size());
    const auto statusPixels = [&] {
      return desktop.Pixels(status.x(), status.y(), status.width(), status.height());
    };
    // Built beforehand, so that the clock below times the sound alone.
    form1.RecrdClick();
    const std::vector<std::uint8_t> blank = statusPixels();

    struct Ping {
      qint64 sent_ms;
      std::optional<std::chrono::milliseconds> answer;
    };
    std::vector<Ping> pings;
    std::vector<std::uint8_t> duringTheSound;
    clock.start();
    {
      Repeatedly pinger(100ms, [&] {
        const qint64 sent_ms = clock.elapsed();
        pings.push_back({sent_ms, desktop.Ping(2s)});
        if (duringTheSound.empty() && sent_ms >= 1500) duringTheSound = statusPixels();
      });
      form1.Start->click();
    }
    const qint64 ended_ms = clock.elapsed();
    QTest::qWait(2000);

    const qint64 sound_ms = SoundLength_ms();
    QVERIFY2(sound_ms >= 3000, "the sound is too short to ping it throughout");
    QVERIFY2(ended_ms >= sound_ms, "Start returned before the sound had been played");
    int duringSound = 0;
    for (const Ping& ping : pings) {
      QVERIFY2(ping.answer && *ping.answer <= 500ms,
               qPrintable(QString("the ping sent at %1 ms was %2").arg(ping.sent_ms).arg(
                   ping.answer ? QString("answered after %1 ms").arg(ping.answer->count()) : "never answered")));
      if (ping.sent_ms < ended_ms - 200) ++duringSound;
    }
    QVERIFY2(duringSound >= sound_ms / 200, "too few pings fell into the sound");

    QVERIFY2(duringTheSound != blank, "the status line was not painted while the sound played");
    QVERIFY(duringTheSound == statusPixels());

    // No tick while the sound played; the one that fell due comes at its end; then one every 600 ms.
    qInfo() << "sound ended at" << ended_ms << "ms; ticks at (ms):" << ticks_ms;
    QVERIFY(!ticks_ms.isEmpty());
    QVERIFY2(ticks_ms.front() >= ended_ms, "a tick was handled while the sound played");
    // Bounds loose enough for a loaded machine.
    QVERIFY2(ticks_ms.front() - ended_ms <= 300, "the tick that fell due came late");
    for (qsizetype k = 1; k < ticks_ms.size(); ++k) {
      QVERIFY2(ticks_ms[k] - ticks_ms[k - 1] >= 590 && ticks_ms[k] - ticks_ms[k - 1] <= 900,
               "the ticks after the sound are not 600 ms apart");
    }
    QCOMPARE(ui::TicksRemaining, 30 * 100 - ticks_ms.size());
  }

  // A key typed during the sound goes into the message at once; the close button takes the window off the air at
  // once and closes it, storing the text as it stands.
  void AKeyAndTheCloseButtonAreTakenDuringTheSound() {
    ui::TForm1& form1 = program_->Form1;
    QVERIFY(ShowWith("test test"));
    QCOMPARE(QApplication::focusWidget(), form1.Edit1);
    uitest::XClient desktop(form1.winId());

    // Built beforehand, so that the sound begins at once and the key comes while it plays.
    form1.RecrdClick();
    QVERIFY2(SoundLength_ms() >= 4000, "the sound is too short to act during it");
    QElapsedTimer clock;
    clock.start();
    {
      std::thread user([&] {
        std::this_thread::sleep_for(1s);
        desktop.TypeKey("x");
        std::this_thread::sleep_for(500ms);
        desktop.RequestClose();
      });
      form1.Start->click();
      user.join();
    }
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString("the sound went on for %1 ms").arg(clock.elapsed())));
    QTRY_VERIFY(!form1.isVisible());
    QCOMPARE(QString::fromStdString(settings_->Read()), "[Keyquill]\nLastText=test testx\n");
  }

  // Stop cuts the sound off at once, then stops the countdown as it always does.
  void StopCutsTheSoundOffAtOnce() {
    ui::TForm1& form1 = program_->Form1;
    QVERIFY(ShowWith("paris paris"));
    form1.RecrdClick();
    QElapsedTimer clock;
    clock.start();
    // A click through the event loop, as the user's would come; no timer fires while the sound plays.
    std::thread user([&form1] {
      std::this_thread::sleep_for(1s);
      QMetaObject::invokeMethod(form1.Stop, &QPushButton::click, Qt::QueuedConnection);
    });
    form1.Start->click();
    user.join();
    QVERIFY2(clock.elapsed() < 1800, qPrintable(QString("the sound went on for %1 ms").arg(clock.elapsed())));
    QVERIFY(!form1.Timer1->isActive());
    QCOMPARE(form1.Label1->text(), "");
    QVERIFY(form1.isVisible());
  }

  // A rig server that stops answering mid-transmission holds the rig program, never the window: it answers the
  // window manager throughout, and Stop takes it off the air within a second; PTT goes off once the rig answers.
  void AFrozenRigNeverHoldsUpTheWindow() {
    const testsupport::TemporaryFolder folder;
    const testsupport::DummyRig rig(folder.Path());
    settings_->Write("[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=" + rig.Address() + "\nPttLead=100\n");
    ui::TForm1& form1 = program_->Form1;
    QVERIFY(ShowWith("paris paris"));
    uitest::XClient desktop(form1.winId());
    form1.RecrdClick();

    testsupport::RigPttProbe ptt(rig.Address());
    std::vector<std::optional<std::chrono::milliseconds>> answers;
    QElapsedTimer clock;
    qint64 stopped_ms = 0;
    {
      std::thread user([&] {
        ptt.WaitFor(true, std::chrono::steady_clock::now() + 10s);
        rig.Freeze();
        for (int ping = 0; ping < 10; ++ping) answers.push_back(desktop.Ping(2s));
        stopped_ms = clock.elapsed();
        QMetaObject::invokeMethod(form1.Stop, &QPushButton::click, Qt::QueuedConnection);
      });
      clock.start();
      form1.Start->click();
      const qint64 ended_ms = clock.elapsed();
      user.join();
      QVERIFY2(ended_ms - stopped_ms < 1000, qPrintable(QString("Stop took %1 ms").arg(ended_ms - stopped_ms)));
    }
    for (const auto& answer : answers) QVERIFY2(answer && *answer <= 500ms, "a ping went unanswered");
    rig.Thaw();
    QTRY_COMPARE_WITH_TIMEOUT(ptt.Keyed(), std::optional(false), 5000);
  }

  // The Transmitter dialog's Escape, while its PTT test waits for a rig that no longer answers, closes it at once:
  // nothing waits for the rig on the windows' thread, which goes on answering the window manager.
  void EscapeClosesTheTransmitterDialogAtOnceWhileAFrozenRigHoldsItsTest() {
    const testsupport::TemporaryFolder folder;
    const testsupport::DummyRig rig(folder.Path());
    ui::TForm1& form1 = program_->Form1;
    QVERIFY(ShowWith("e"));
    uitest::XClient desktop(form1.winId());
    testsupport::RigPttProbe ptt(rig.Address());
    qint64 escape_ms = -1;
    std::vector<std::optional<std::chrono::milliseconds>> answers;
    uitest::WhenOpen<ui::TForm5>([&](ui::TForm5& form5) {
      form5.PttType->setCurrentIndex(form5.PttType->findData("RIG"));
      form5.RigFilter->setText("net rigctl");
      form5.RigPort->setText(QString::fromStdString(rig.Address()));
      form5.Test->click();
      QTRY_VERIFY_WITH_TIMEOUT(ptt.Keyed().value_or(false), 5000);
      rig.Freeze();
      QElapsedTimer clock;
      clock.start();
      QTest::keyClick(&form5, Qt::Key_Escape);
      escape_ms = clock.elapsed();
      QVERIFY(!form5.isVisible());
    });
    form1.Transmitter1->trigger();
    {
      std::atomic<bool> pinged{false};
      std::thread pinger([&] {
        for (int ping = 0; ping < 5; ++ping) answers.push_back(desktop.Ping(2s));
        pinged = true;
      });
      for (int waited = 0; waited < 40 && !pinged; ++waited) QTest::qWait(100);
      pinger.join();
    }
    rig.Thaw();
    QVERIFY2(escape_ms >= 0 && escape_ms < 1000, qPrintable(QString("Escape took %1 ms").arg(escape_ms)));
    for (const auto& answer : answers) QVERIFY2(answer && *answer <= 500ms, "a ping went unanswered");
    QTRY_COMPARE_WITH_TIMEOUT(ptt.Keyed(), std::optional(false), 5000);
  }

 private:
  // Shows the main window with `text` typed, as the active window; false if it did not become active.
  bool ShowWith(const QString& text) {
    ui::TForm1& form1 = program_->Form1;
    form1.Edit1->setText(text);
    form1.show();
    form1.activateWindow();
    return QTest::qWaitForWindowActive(&form1);
  }

  std::optional<uitest::TemporarySettings> settings_;
  std::optional<uitest::Program> program_;
};

int main(int argc, char* argv[]) {
  std::optional<testsupport::XServer> xserver;
  try {
    xserver.emplace();
  } catch (const std::runtime_error& error) {
    qCritical("%s", error.what());
    return 1;
  }
  setenv("DISPLAY", xserver->Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  ui::Application application(argc, argv);
  application.setApplicationName("Keyquill");
  DesktopTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DesktopTest.moc"
