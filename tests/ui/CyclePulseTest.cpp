#include <QElapsedTimer>
#include <QPushButton>

#include <cstdlib>

#include "UiTest.h"
#include "synthesis/WaveImage.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "ui/LengthLimitedEdit.h"

// Start on the main window, heard through ALSA's default PCM on the test run's PulseAudio server: the sound
// recorded from its sink reads back as the message, and Start returned only after all of it was played.
class CyclePulseTest : public QObject {
  Q_OBJECT

 private slots:
  void StartIsHeardThroughTheSoundServer() {
    QVERIFY2(std::getenv("PULSE_SERVER") != nullptr,
             "run this through ctest: its pulseaudio fixture starts the test server and sets PULSE_SERVER");
    const uitest::TemporarySettings settings;
    const testsupport::TemporaryFolder folder;
    uitest::Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");

    testsupport::SinkRecorder recorder(folder.Path() / "sink.raw");
    QElapsedTimer clock;
    clock.start();
    form1.Start->click();
    const qint64 startTook_ms = clock.elapsed();
    const std::vector<std::int16_t> recording = recorder.Stop();

    const qint64 soundLength_ms = qint64(synthesis::WaveImage->Size() - 46) / 4 * 1000 / 44100;
    synthesis::WaveImage.reset();
    QVERIFY2(startTook_ms >= soundLength_ms, "Start returned before the sound had been played");
    QCOMPARE(testsupport::DecodeMorse(testsupport::FindKeyingRuns(recording), testsupport::FramesOf(80)), "SOS");
  }
};

KEYQUILL_UI_TEST_MAIN(CyclePulseTest)
#include "CyclePulseTest.moc"
