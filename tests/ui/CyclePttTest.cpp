#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "CycleTest.h"
#include "ui/Application.h"
#include "ui/Unit5.h"
#include "tests/support/DummyRig.h"
#include "tests/support/TemporaryFolder.h"

using cycletest::ImageSamples;
using cycletest::StatusLine;
using uitest::Program;
using Clock = std::chrono::steady_clock;

namespace {

// The rig's PTT and the sound played so far, as sampled side by side while the window transmits: PTT as it was
// at some time between `asked` and `answered`, the sound just after.
struct Sample {
  Clock::time_point asked;
  Clock::time_point answered;
  bool keyed;
  std::uintmax_t played;
};

class Sampler {
 public:
  Sampler(const testsupport::DummyRig& rig, const cycletest::PlaybackCapture& capture)
      : thread_([this, address = rig.Address(), &capture] {
          testsupport::RigPttProbe ptt(address);
          while (!done_) {
            const Clock::time_point asked = Clock::now();
            // A sample the rigctld did not answer (busy with the window's own Hamlib) says nothing.
            if (const std::optional<bool> keyed = ptt.Keyed()) {
              samples_.push_back({asked, Clock::now(), *keyed, capture.PlayedSize()});
            }
          }
        }) {}

  std::vector<Sample> Stop() {
    done_ = true;
    thread_.join();
    return samples_;
  }

 private:
  std::atomic<bool> done_ = false;
  std::vector<Sample> samples_;
  std::thread thread_;
};

std::string RigStation(const testsupport::DummyRig& rig, int lead_ms, int tail_ms) {
  return "[Keyquill]\nLastText=e\nPttType=RIG\nRigModel=2\nRigPort=" + rig.Address() +
         "\nPttLead=" + std::to_string(lead_ms) + "\nPttTail=" + std::to_string(tail_ms) + "\n";
}

// Whether a capture is the image's samples, after silence: the stream that places the first tone the lead after
// PTT is keyed plays silence before the sound, and a capture device takes it at computer speed.
bool IsTheImageAfterSilence(const std::optional<cycletest::Bytes>& played) {
  const cycletest::Bytes image = ImageSamples();
  if (!played || played->size() < image.size()) return false;
  const auto sound = played->end() - static_cast<std::ptrdiff_t>(image.size());
  return std::equal(sound, played->end(), image.begin()) &&
         std::all_of(played->begin(), sound, [](std::uint8_t byte) { return byte == 0; });
}

// An address where no rigctld answers.
std::string NoRig() { return "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()); }

}  // namespace

class CyclePttTest : public QObject {
  Q_OBJECT

  std::optional<cycletest::CycleFixture> run_;
  testsupport::TemporaryFolder rigFolder_;
  std::optional<testsupport::DummyRig> rig_;
  std::optional<testsupport::RigPttProbe> ptt_;

 private slots:
  // One rig for the suite: every test leaves its PTT released, or fails.
  void initTestCase() {
    rig_.emplace(rigFolder_.Path());
    ptt_.emplace(rig_->Address());
  }
  void cleanupTestCase() {
    ptt_.reset();
    rig_.reset();
  }
  void init() { run_.emplace(); }
  void cleanup() { run_.reset(); }

  void StartKeysPttAroundTheSound_data() {
    QTest::addColumn<bool>("ptt");
    QTest::addColumn<int>("lead_ms");
    QTest::addColumn<int>("tail_ms");
    QTest::newRow("PTT off: the sound alone") << false << 0 << 0;
    QTest::newRow("lead and tail") << true << 400 << 300;
    QTest::newRow("a longer tail") << true << 200 << 600;
  }
  void StartKeysPttAroundTheSound() {
    QFETCH(bool, ptt);
    QFETCH(int, lead_ms);
    QFETCH(int, tail_ms);
    run_->settings.Write(ptt ? RigStation(*rig_, lead_ms, tail_ms) : "[Keyquill]\nLastText=e\nPttLead=400\n");
    Program program;
    ui::TForm1& form1 = program.Form1;

    Sampler sampler(*rig_, run_->capture);
    QTest::qWait(100);  // a few samples of the rig at rest
    // The status bar, read on the window's thread once the sound has begun to play, which the tail outlasts.
    const QString pttBefore = form1.PttNote1->text();
    QString pttWhilePlaying;
    std::thread watcher([&] {
      const auto giveUp = Clock::now() + std::chrono::seconds(10);
      while (run_->capture.PlayedSize() == 0 && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ui::Application::RunOnWindowsThread([&] { pttWhilePlaying = form1.PttNote1->text(); });
    });
    form1.Start->click();
    QTest::qWait(100);
    watcher.join();
    QTRY_VERIFY(!pttWhilePlaying.isEmpty());  // a look handed over after the transmission, as it may be without PTT
    const std::vector<Sample> samples = sampler.Stop();
    QCOMPARE(pttBefore, ptt ? "PTT RIG" : "no PTT");
    QCOMPARE(pttWhilePlaying, ptt ? "PTT keyed" : "no PTT");
    QCOMPARE(form1.PttNote1->text(), pttBefore);

    const std::optional<cycletest::Bytes> played = run_->capture.TakePlayed();
    QVERIFY(ptt ? IsTheImageAfterSilence(played) : played == ImageSamples());
    QCOMPARE(form1.Label1->text(), "Time remaining...");
    QCOMPARE(samples.front().keyed, false);
    QCOMPARE(samples.back().keyed, false);
    const auto firstKeyed = std::ranges::find_if(samples, &Sample::keyed);
    if (!ptt) {
      QVERIFY(firstKeyed == samples.end());
      return;
    }
    // Keyed once, and released after all of the sound had been played, the tail after it; the lead, from PTT to the
    // first tone, is a matter of real time, measured through the sound server (tests/beacon).
    QVERIFY(firstKeyed != samples.end());
    const auto released = std::ranges::find_if_not(firstKeyed, samples.end(), &Sample::keyed);
    QVERIFY(std::ranges::find_if(released, samples.end(), &Sample::keyed) == samples.end());
    QCOMPARE(released->played, played->size());
    const auto soundEnded = std::ranges::find_if(samples, [&](const Sample& s) { return s.played == played->size(); });
    QVERIFY(released->answered - std::prev(soundEnded)->asked >= std::chrono::milliseconds(tail_ms));
  }

  void AFailedKeyShowsOnTheStatusLineWithNothingPlayedAndTheNextRepeatTriesAgain() {
    run_->settings.Write("[Keyquill]\nLastText=e\nPttType=RIG\nRigModel=2\nRigPort=" + NoRig() +
                         "\nPttLead=0\nPttTail=0\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Start->click();
    const QString said = StatusLine(form1);
    QVERIFY2(said.startsWith("rigctld at 127.0.0.1:") && said.contains(" could not be reached"), qPrintable(said));
    QVERIFY(!run_->capture.TakePlayed());
    QVERIFY(form1.Timer1->isActive());

    // The settings are read again for the next repeat, which reaches the rig and plays.
    run_->settings.Write(RigStation(*rig_, 0, 0));
    while (ui::TicksRemaining > 1) form1.Timedout();
    form1.Timedout();
    QVERIFY(IsTheImageAfterSilence(run_->capture.TakePlayed()));
    QCOMPARE(form1.Label1->text(), "Time remaining...");
    QCOMPARE(ptt_->Keyed(), false);
  }

  // A programme's band hop, through the rig the window keys by CAT: the rig is on the band from the first moment
  // PTT is keyed, and stays there.
  void AProgrammesHopIsSetOnTheRigBeforePttGoesDown() {
    run_->settings.Write(RigStation(*rig_, 100, 0) + "Programme=hop 7030 kHz; text E\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    testsupport::RigSampler sampler(rig_->Address());
    form1.Start->click();
    const std::vector<testsupport::RigReading> readings = sampler.Stop();
    QVERIFY2(run_->capture.TakePlayed().has_value(), qPrintable(StatusLine(form1)));
    const auto keyed = std::ranges::find_if(readings, &testsupport::RigReading::keyed);
    QVERIFY(keyed != readings.end());
    QCOMPARE(keyed->frequency_hz, 7'030'000);
    QCOMPARE(ptt_->Frequency_hz(), 7'030'000);
    QCOMPARE(ptt_->Keyed(), false);
  }

  void ClosingTheWindowLeavesPttReleased_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("mid-countdown") << "countdown";
    QTest::newRow("as Start lets events run, before the transmission") << "start";
  }
  void ClosingTheWindowLeavesPttReleased() {
    QFETCH(QString, when);
    run_->settings.Write(RigStation(*rig_, 100, 100));
    {
      Program program;
      ui::TForm1& form1 = program.Form1;
      form1.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form1));
      std::optional<cycletest::AtEachEventPump> closeAtStart;
      if (when == "start") closeAtStart.emplace([&form1] { form1.close(); });
      form1.Start->click();
      closeAtStart.reset();
      if (when == "countdown") {
        QVERIFY(run_->capture.TakePlayed());
        for (int tick = 0; tick < 10; ++tick) form1.Timedout();
        form1.close();
      } else {
        QVERIFY(!run_->capture.TakePlayed());
      }
      QVERIFY(!form1.isVisible());
      QCOMPARE(ptt_->Keyed(), false);
    }
    QTest::qWait(1300);  // two ticks: a timer left behind would have keyed it
    QCOMPARE(ptt_->Keyed(), false);
    QVERIFY(!run_->capture.TakePlayed());
  }

  // A repeat that falls due while the Transmitter dialog's Test keys PTT is refused, and said so: the rig is never
  // keyed by two at once, nor released by one in the middle of the other.
  void ARepeatDuringAPttTestIsRefused() {
    run_->settings.Write(RigStation(*rig_, 0, 0));
    Program program;
    ui::TForm1& form1 = program.Form1;
    Sampler sampler(*rig_, run_->capture);
    QString said;
    uitest::WhenOpen<ui::TForm5>([&](ui::TForm5& form5) {
      form5.Test->click();
      QTRY_VERIFY_WITH_TIMEOUT(ptt_->Keyed().value_or(false), 5000);
      form1.StartClick();  // the repeat, from inside the dialog's event loop as Timer1's tick would come
      said = StatusLine(form1);
      QTRY_VERIFY_WITH_TIMEOUT(form5.Test->isEnabled(), 5000);
      form5.Cancel->click();
    });
    form1.Transmitter1->trigger();
    const std::vector<Sample> samples = sampler.Stop();
    QVERIFY2(said.contains("busy"), qPrintable(said));
    QVERIFY(!run_->capture.TakePlayed());
    const auto keyed = std::ranges::find_if(samples, &Sample::keyed);
    QVERIFY(keyed != samples.end());
    const auto released = std::ranges::find_if_not(keyed, samples.end(), &Sample::keyed);
    QVERIFY2(std::ranges::find_if(released, samples.end(), &Sample::keyed) == samples.end(), "keyed twice");
    QVERIFY(released->answered - keyed->asked >= std::chrono::milliseconds(900));
  }
};

KEYQUILL_UI_TEST_MAIN(CyclePttTest)
#include "CyclePttTest.moc"
