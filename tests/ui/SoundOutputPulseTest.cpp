#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "UiTest.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/TemporaryFolder.h"
#include "ui/Unit4.h"

using namespace std::chrono_literals;

namespace {

constexpr int kToneStart_ms = 10000;  // for a sound server to open a stream on a busy machine
// A tone cut off is let go of within this; a tone waited for would hold the transmitter for most of two seconds.
constexpr int kCutOff_ms = 1000;

// The transmitter takes a request now: a PTT test with PTT off, which keys nothing, is not refused as busy.
bool TransmitterFree(transmit::Transmitter& transmitter) {
  return transmitter.Test(transmit::PttSettings{}, 0ms).ending != transmit::Report::Ending::Busy;
}

}  // namespace

// Test in Sound Output, through ALSA's default PCM on the test run's PulseAudio server, which plays in real time:
// the dialog is free while the tone plays, and closing it cuts the tone off instead of waiting for it, even when the
// sound server has stopped answering.
class SoundOutputPulseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(std::getenv("PULSE_SERVER") != nullptr,
             "run this through ctest: its pulseaudio fixture starts the test server and sets PULSE_SERVER");
  }

  void ClosingDuringTheToneCutsItOff() {
    const uitest::TemporarySettings settings;
    const testsupport::TemporaryFolder folder;
    uitest::Program program;
    const std::filesystem::path recording = folder.Path() / "sink.raw";
    testsupport::SinkRecorder recorder(recording);
    QString whilePlaying;
    uitest::WhenOpen<ui::TForm4>([&](ui::TForm4& form4) {
      form4.Test->click();
      QTRY_VERIFY_WITH_TIMEOUT(testsupport::HoldsSound(recording), kToneStart_ms);
      whilePlaying = form4.TestResult->text();
      form4.Cancel->click();
    });
    program.Form1.SoundOutput1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(TransmitterFree(program.transmitter), kCutOff_ms);
    recorder.Stop();
    QCOMPARE(whilePlaying, "Playing a two-second tone...");
  }

  // Must stay the last: the server's own thread may be held in ALSA for a while after it is let go.
  void ClosingNeverWaitsForASoundServerThatDoesNotAnswer() {
    const uitest::TemporarySettings settings;
    uitest::Program program;
    const testsupport::FrozenTestServer frozen;
    bool testing = false;
    uitest::WhenOpen<ui::TForm4>([&](ui::TForm4& form4) {
      form4.Test->click();
      QTest::qWait(300);
      testing = !form4.Test->isEnabled() && form4.TestResult->text() == "Playing a two-second tone...";
      form4.Cancel->click();
    });
    program.Form1.SoundOutput1->trigger();
    QVERIFY(testing);
    QTRY_VERIFY_WITH_TIMEOUT(TransmitterFree(program.transmitter), kCutOff_ms);
  }
};

KEYQUILL_UI_TEST_MAIN(SoundOutputPulseTest)
#include "SoundOutputPulseTest.moc"
