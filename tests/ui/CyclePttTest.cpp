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
#include "tests/support/DummyRig.h"
#include "tests/support/TemporaryFolder.h"

using cycletest::ImageSamples;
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
  return "[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=" + rig.Address() + "\nPttLead=" + std::to_string(lead_ms) +
         "\nPttTail=" + std::to_string(tail_ms) + "\n";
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
    run_->settings.Write(ptt ? RigStation(*rig_, lead_ms, tail_ms) : "[Keyquill]\nPttLead=400\n");
    Program program;
    ui::TForm1& form1 = program.Form1;

    Sampler sampler(*rig_, run_->capture);
    QTest::qWait(100);  // a few samples of the rig at rest
    form1.Start->click();
    QTest::qWait(100);
    const std::vector<Sample> samples = sampler.Stop();

    QVERIFY(run_->capture.TakePlayed() == ImageSamples());
    QCOMPARE(form1.Label1->text(), "Time remaining...");
    QCOMPARE(samples.front().keyed, false);
    QCOMPARE(samples.back().keyed, false);
    const auto firstKeyed = std::ranges::find_if(samples, &Sample::keyed);
    if (!ptt) {
      QVERIFY(firstKeyed == samples.end());
      return;
    }
    // Keyed once, before the sound began, and released after all of it had been played.
    QVERIFY(firstKeyed != samples.end());
    const auto released = std::ranges::find_if_not(firstKeyed, samples.end(), &Sample::keyed);
    QVERIFY(std::ranges::find_if(released, samples.end(), &Sample::keyed) == samples.end());
    const auto lastUnkeyed = std::prev(firstKeyed);
    const std::uintmax_t whole = ImageSamples().size();
    QCOMPARE(lastUnkeyed->played, std::uintmax_t{0});
    QCOMPARE(released->played, whole);
    // The lead and the tail, measured so that a sampler the machine holds up can make them look longer, never
    // shorter: from the last sample still unkeyed to the first with sound, from the last with sound still to come
    // to the first released.
    const auto soundBegun = std::ranges::find_if(samples, [](const Sample& s) { return s.played > 0; });
    const auto soundEnded = std::ranges::find_if(samples, [whole](const Sample& s) { return s.played == whole; });
    QVERIFY(soundBegun->answered - lastUnkeyed->asked >= std::chrono::milliseconds(lead_ms));
    QVERIFY(released->answered - std::prev(soundEnded)->asked >= std::chrono::milliseconds(tail_ms));
  }

  void AFailedKeyShowsOnTheStatusLineWithNothingPlayedAndTheNextRepeatTriesAgain() {
    run_->settings.Write("[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=" + NoRig() + "\nPttLead=0\nPttTail=0\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Start->click();
    const QString said = form1.Label1->toolTip().isEmpty() ? form1.Label1->text() : form1.Label1->toolTip();
    QVERIFY2(said.contains("PTT", Qt::CaseInsensitive), qPrintable(said));
    QVERIFY(!run_->capture.TakePlayed());
    QVERIFY(form1.Timer1->isActive());

    // The settings are read again for the next repeat, which reaches the rig and plays.
    run_->settings.Write(RigStation(*rig_, 0, 0));
    while (ui::TicksRemaining > 1) form1.Timedout();
    form1.Timedout();
    QVERIFY(run_->capture.TakePlayed() == ImageSamples());
    QCOMPARE(form1.Label1->text(), "Time remaining...");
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
};

KEYQUILL_UI_TEST_MAIN(CyclePttTest)
#include "CyclePttTest.moc"
