// The main window on a real X server while Start plays a transmission through the test run's PulseAudio sink: the
// window answers the window manager's pings and repaints all along, and everything else waits for the sound's end,
// as it would if the playback blocked the window: the user's keys, the close button, and Timer1's ticks.

#include <QElapsedTimer>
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
#include "tests/support/XServer.h"
#include "ui/LengthLimitedEdit.h"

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

  void KeysAndTheCloseButtonWaitForTheSoundsEnd() {
    ui::TForm1& form1 = program_->Form1;
    QVERIFY(ShowWith("test"));
    QCOMPARE(QApplication::focusWidget(), form1.Edit1);
    uitest::XClient desktop(form1.winId());

    // Built beforehand, so that the sound begins at once and the key comes while it plays, not while Start lets
    // events run before it.
    form1.RecrdClick();
    bool closedDuringTheSound = false;
    bool editedDuringTheSound = false;
    {
      std::thread user([&] {
        std::this_thread::sleep_for(1s);
        desktop.TypeKey("x");
        desktop.RequestClose();
      });
      form1.Start->click();
      user.join();
      closedDuringTheSound = !form1.isVisible();
      editedDuringTheSound = form1.Edit1->text() != "test";
    }
    QVERIFY2(SoundLength_ms() >= 1500, "the sound is too short to act during it");
    QVERIFY(!closedDuringTheSound);
    QVERIFY(!editedDuringTheSound);

    // Afterwards the key, then the close, in the order they came: the text stored on closing has the key's letter.
    QTRY_VERIFY(!form1.isVisible());
    QCOMPARE(QString::fromStdString(settings_->Read()), "[Keyquill]\nLastText=testx\n");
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
