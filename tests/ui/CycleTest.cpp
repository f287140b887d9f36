#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>

#include <optional>

#include "CycleTest.h"
#include "synthesis/ToneSynthesizer.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/TestImages.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/SpinEdit.h"

using cycletest::Bytes;
using cycletest::CycleState;
using cycletest::ImageSamples;
using cycletest::StatusLine;
using uitest::Program;

namespace {

// The Morse code a capture sounds.
QString Decoded(const Bytes& played, std::size_t unit_ms) {
  return QString::fromStdString(testsupport::DecodeMorse(
      testsupport::FindKeyingRuns(testsupport::SamplesFromBytes(played)), testsupport::FramesOf(unit_ms)));
}

// The sample frames of the image built for `text` with `sound`.
Bytes SamplesOf(const std::string& text, const testsupport::ToneSettings& sound) {
  const Bytes image = testsupport::BuildWaveImage(text, sound);
  return {image.begin() + cycletest::kWaveHeaderSize, image.end()};
}

const QString kCounting = "Time remaining...";
const QString kBuilding = "Creating Wave file...";

// Replaces a spin field's text with `text`, typed key by key.
void Type(ui::SpinEdit& field, const QString& text) {
  QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(&field, text);
}

}  // namespace

Q_DECLARE_METATYPE(testsupport::ToneSettings)

class CycleTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;
  std::optional<cycletest::PlaybackCapture> capture_;

  // Acts as the user and the timer would, step by step: "Start", "Pause" and "Stop" press their buttons; "tick"
  // lets 600 ms pass, in which the timer, if on, fires once; "tick*N" lets N of them pass. Returns how many times
  // the image was played, checking that each playback played all of it.
  int Run(ui::TForm1& form1, const QStringList& steps) {
    int plays = 0;
    const auto countPlays = [&] {
      if (const std::optional<Bytes> played = capture_->TakePlayed()) {
        ++plays;
        if (*played != ImageSamples()) QTest::qFail("a playback differs from the image", __FILE__, __LINE__);
      }
    };
    for (const QString& step : steps) {
      if (step.startsWith("tick")) {
        const int tickCount = step == "tick" ? 1 : step.section('*', 1).toInt();
        for (int tick = 0; tick < tickCount; ++tick) {
          if (form1.Timer1->isActive()) form1.Timedout();
          countPlays();
        }
      } else {
        QPushButton* button = step == "Start" ? form1.Start : step == "Pause" ? form1.Pause : form1.Stop;
        button->click();
        countPlays();
      }
    }
    return plays;
  }

 private slots:
  void init() {
    settings_.emplace();
    capture_.emplace();
  }
  void cleanup() {
    capture_.reset();
    settings_.reset();
    cycletest::ForgetTheRun();
  }

  void StartBuildsFromTheLiveSettingsAndPlaysTheImage() {
    // The file says otherwise: what counts is what the Configure dialog's controls hold when Start is pressed.
    settings_->Write("[Keyquill]\nTone=600\nLeftChannel=100\nRightChannel=100\nSpeed=100\nLastText=e\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    ui::TForm2& form2 = *form1.Form2;
    form2.SpinEdit1->SetValue(700);
    form2.TrackBar2->setValue(20000);
    form2.TrackBar3->setValue(10000);
    form2.TrackBar1->setValue(60);
    form1.Edit1->setText("sos");

    QStringList statuses;
    QList<bool> configureEnabled;
    const cycletest::AtEachEventPump watch([&] {
      statuses << form1.Label1->text();
      configureEnabled << form1.Configure1->isEnabled();
    });
    QSignalSpy positions(form1.ProgressBar1, &QProgressBar::valueChanged);
    form1.Start->click();

    QVERIFY(ui::WaveReady);
    QCOMPARE(synthesis::LeftFreq, 700.0f);
    QCOMPARE(synthesis::RightFreq, 700.0f);
    QCOMPARE(synthesis::LeftVolume, 20000.0f);
    QCOMPARE(synthesis::RightVolume, 10000.0f);
    QVERIFY(capture_->TakePlayed() == ImageSamples());
    const std::span<const std::uint8_t> image = synthesis::WaveImage->Bytes();
    const Bytes built(image.begin(), image.end());
    QVERIFY(built == testsupport::BuildWaveImage(
                         "sos", {.unit_ms = 60, .tone_hz = 700, .left_volume = 20000, .right_volume = 10000}));

    // Events ran once before the build, once before each of the three characters, and once in Start before the
    // sound; the status line showed the build, then nothing, then the countdown, and Configure was off meanwhile.
    QCOMPARE(statuses, QStringList({kBuilding, kBuilding, kBuilding, kBuilding, ""}));
    QCOMPARE(configureEnabled, QList<bool>({false, false, false, false, true}));
    QCOMPARE(CycleState::Of(form1), (CycleState{true, "Pause", 3000, kCounting, 3000, 0}));
    // The bar went through the twelve elements of "sos", then back to the start of the countdown.
    QList<int> expectedPositions;
    for (int element = 1; element <= 12; ++element) expectedPositions << element;
    expectedPositions << 0;
    QList<int> seenPositions;
    for (const QList<QVariant>& signal : positions) seenPositions << signal.at(0).toInt();
    QCOMPARE(seenPositions, expectedPositions);
  }

  void StateTable_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<CycleState>("state");
    QTest::addColumn<int>("plays");

    const auto row = [](const char* name, const char* interval, const QString& steps, CycleState state, int plays) {
      QTest::newRow(name) << interval << steps.split(' ') << state << plays;
    };
    row("Start", "30", "Start", {true, "Pause", 3000, kCounting, 3000, 0}, 1);
    row("ticks count down", "30", "Start tick*3", {true, "Pause", 2997, kCounting, 3000, 3}, 1);
    row("Pause holds the countdown", "30", "Start tick*2 Pause tick*5", {false, "Resume", 2998, kCounting, 3000, 2}, 1);
    row("Resume goes on from there", "30", "Start tick*2 Pause tick*5 Pause tick",
        {true, "Pause", 2997, kCounting, 3000, 3}, 1);
    row("Stop leaves the count and the caption", "30", "Start tick*2 Stop tick*5", {false, "Pause", 2998, "", 3000, 0},
        1);
    row("Stop, Pause, Resume goes on from the stopped count", "30", "Start tick*2 Stop Pause Pause tick",
        {true, "Pause", 2997, "", 3000, 3}, 1);
    row("Stop with Pause shown as Resume keeps it", "30", "Start Pause Stop", {false, "Resume", 3000, "", 3000, 0}, 1);
    row("Start while paused counts but keeps Resume", "30", "Start tick*2 Pause Start",
        {true, "Resume", 3000, kCounting, 3000, 0}, 2);
    row("then Resume leaves the timer running", "30", "Start Pause Start Pause tick",
        {true, "Pause", 2999, kCounting, 3000, 1}, 2);
    row("Start while counting plays and starts the full interval again", "30", "Start tick*5 Start",
        {true, "Pause", 3000, kCounting, 3000, 0}, 2);
    row("Stop then Start plays without a rebuild", "30", "Start tick*5 Stop Start",
        {true, "Pause", 3000, kCounting, 3000, 0}, 2);
    row("Interval 1, one tick before the end", "1", "Start tick*99", {true, "Pause", 1, kCounting, 100, 99}, 1);
    row("Interval 1 runs out: plays again and re-arms", "1", "Start tick*100", {true, "Pause", 100, kCounting, 100, 0},
        2);
    row("Interval 1, twice round", "1", "Start tick*250", {true, "Pause", 50, kCounting, 100, 50}, 3);
    row("Interval 180", "180", "Start", {true, "Pause", 18000, kCounting, 18000, 0}, 1);
    row("Interval 180 runs out", "180", "Start tick*18000", {true, "Pause", 18000, kCounting, 18000, 0}, 2);
    // The dialog may be open with a value typed but not yet pulled into range.
    row("typed interval 0 counts as 1", "0", "Start", {true, "Pause", 100, kCounting, 100, 0}, 1);
    row("typed interval -7 counts as 1", "-7", "Start tick*100", {true, "Pause", 100, kCounting, 100, 0}, 2);
    row("typed interval 999 counts as 180", "999", "Start", {true, "Pause", 18000, kCounting, 18000, 0}, 1);
  }
  void StateTable() {
    QFETCH(QString, interval);
    QFETCH(QStringList, steps);
    QFETCH(CycleState, state);
    QFETCH(int, plays);
    settings_->Write("[Keyquill]\nLastText=e\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    // The test is the clock: it fires the ticks itself.
    form1.Timer1->setInterval(24 * 3600 * 1000);
    Type(*form1.Form2->SpinEdit2, interval);

    QCOMPARE(Run(form1, {steps.front()}), 1);
    const synthesis::MemoryImage* built = synthesis::WaveImage.get();
    QCOMPARE(Run(form1, steps.mid(1)) + 1, plays);
    QCOMPARE(CycleState::Of(form1), state);
    QCOMPARE(synthesis::WaveImage.get(), built);  // built once, by the first Start
  }

  // What is shown is what is sent: a Start, or a repeat, builds the image again when the text or a setting the
  // sound is built from has changed since it was built, and plays the image it has when nothing has.
  void StartAndRepeatsSendWhatTheWindowShows_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("byRepeat");
    QTest::addColumn<QString>("heardAfter");
    QTest::addColumn<int>("unitAfter_ms");
    for (const bool byRepeat : {false, true}) {
      const char* how = byRepeat ? ", then a repeat" : ", then Start";
      QTest::addRow("nothing%s", how) << "" << byRepeat << "SOS" << 80;
      QTest::addRow("the text%s", how) << "text" << byRepeat << "E" << 80;
      QTest::addRow("the speed%s", how) << "speed" << byRepeat << "SOS" << 55;
    }
  }
  void StartAndRepeatsSendWhatTheWindowShows() {
    QFETCH(QString, change);
    QFETCH(bool, byRepeat);
    QFETCH(QString, heardAfter);
    QFETCH(int, unitAfter_ms);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Timer1->setInterval(24 * 3600 * 1000);  // the test fires the ticks itself
    form1.Edit1->setText("sos");
    form1.Start->click();
    const std::optional<Bytes> first = capture_->TakePlayed();
    QVERIFY(first);
    QCOMPARE(Decoded(*first, 80), "SOS");
    const synthesis::MemoryImage* built = synthesis::WaveImage.get();

    if (change == "text") form1.Edit1->setText("e");
    if (change == "speed") form1.Form2->TrackBar1->setValue(55);
    if (byRepeat) {
      while (ui::TicksRemaining > 1) form1.Timedout();
      form1.Timedout();
    } else {
      form1.Start->click();
    }
    const std::optional<Bytes> second = capture_->TakePlayed();
    QVERIFY(second);
    QCOMPARE(Decoded(*second, unitAfter_ms), heardAfter);
    QCOMPARE(synthesis::WaveImage.get() == built, change.isEmpty());
  }

  // The status bar says what runs: the time left, the schedule, and that no PTT is keyed; the bar's text, which
  // screen readers read, says the time left too. Stop leaves nothing to count, and Resume goes on from there.
  void TheStatusBarShowsTheTimeLeftAndTheSchedule() {
    settings_->Write("[Keyquill]\nLastText=e\nInterval=12\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Timer1->setInterval(24 * 3600 * 1000);
    QCOMPARE(form1.Countdown1->text(), "");
    QCOMPARE(form1.ScheduleNote1->text(), "every 12 minutes after the end");
    QCOMPARE(form1.PttNote1->text(), "no PTT");

    Type(*form1.Form2->SpinEdit2, "1");
    // What the status bar shows after `steps`, and what the bar's text says where that differs.
    const auto shown = [this, &form1](const char* steps) {
      Run(form1, QString(steps).split(' '));
      const QString countdown = form1.Countdown1->text();
      return form1.ProgressBar1->format() == countdown ? countdown
                                                       : countdown + ", the bar: " + form1.ProgressBar1->format();
    };
    QCOMPARE(shown("Start"), "01:00 left");
    QCOMPARE(form1.ScheduleNote1->text(), "every 1 minute after the end");
    QCOMPARE(shown("tick*5"), "00:57 left");
    QCOMPARE(shown("Pause tick*5"), "00:57 left");
    QCOMPARE(shown("Stop"), "");
    QCOMPARE(shown("Pause tick"), "00:56 left");  // Resume, as the button still reads
    QCOMPARE(shown("tick*94"), "01:00 left");  // sent again, and counting down the interval anew
  }

  // A change of any one setting the sound is built from, alone, is heard from the next repeat on: the repeat plays
  // the image those settings build, byte for byte.
  void ARepeatRebuildsWhenOneSettingOfTheSoundChanges_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<testsupport::ToneSettings>("soundAfter");
    QTest::newRow("the tone") << "tone" << testsupport::ToneSettings{.tone_hz = 600};
    QTest::newRow("the left volume") << "left" << testsupport::ToneSettings{.left_volume = 10000};
    QTest::newRow("the right volume") << "right" << testsupport::ToneSettings{.right_volume = 20000};
    QTest::newRow("punctuation") << "punctuation"
                                 << testsupport::ToneSettings{.characters = synthesis::CharacterSet::WithPunctuation};
    QTest::newRow("the keying") << "keying" << testsupport::ToneSettings{.keying = synthesis::KeyingShape::Standard};
  }
  void ARepeatRebuildsWhenOneSettingOfTheSoundChanges() {
    QFETCH(QString, change);
    QFETCH(testsupport::ToneSettings, soundAfter);
    Program program;
    ui::TForm1& form1 = program.Form1;
    ui::TForm2& form2 = *form1.Form2;
    form1.Timer1->setInterval(24 * 3600 * 1000);  // the test fires the ticks itself
    // The slash sounds only with punctuation.
    const std::string text = "e/t";
    form1.Edit1->setText(QString::fromStdString(text));
    form1.Start->click();
    QVERIFY(capture_->TakePlayed() == SamplesOf(text, {}));

    if (change == "tone") form2.SpinEdit1->SetValue(600);
    if (change == "left") form2.TrackBar2->setValue(10000);
    if (change == "right") form2.TrackBar3->setValue(20000);
    if (change == "punctuation") form1.SendPunctuationandProsigns1->trigger();
    if (change == "keying") form1.StandardKeying1->trigger();
    while (ui::TicksRemaining > 1) form1.Timedout();
    form1.Timedout();
    const std::optional<Bytes> repeated = capture_->TakePlayed();
    QVERIFY(repeated);
    QVERIFY(*repeated == SamplesOf(text, soundAfter));
  }

  // A repeat that comes while the Configure dialog's tone field is being typed into sends the tone the field last
  // accepted; the typed tone is sent once the field has taken it, as the focus moves on.
  void ARepeatNeverSendsAToneStillBeingTyped() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    ui::TForm2& form2 = *form1.Form2;
    form1.Timer1->setInterval(24 * 3600 * 1000);
    Type(*form2.SpinEdit2, "1");
    form1.Edit1->setText("e");
    form1.Start->click();
    QVERIFY(capture_->TakePlayed());
    const auto repeat = [&] {
      while (ui::TicksRemaining > 1) form1.Timedout();
      form1.Timedout();
      return capture_->TakePlayed();
    };

    form2.show();
    QVERIFY(QTest::qWaitForWindowActive(&form2));
    form2.SpinEdit1->setFocus();
    Type(*form2.SpinEdit1, "6");  // on the way to 600: 6 Hz as it stands
    std::optional<Bytes> played = repeat();
    QVERIFY(played);
    QVERIFY(*played == SamplesOf("e", {.tone_hz = 850}));

    QTest::keyClicks(form2.SpinEdit1, "00");
    QTest::keyClick(form2.SpinEdit1, Qt::Key_Tab);
    played = repeat();
    QVERIFY(played);
    QVERIFY(*played == SamplesOf("e", {.tone_hz = 600}));
    form2.close();
  }

  void AFailedPlaybackIsShownAndTheCountdownGoesOn() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Timer1->setInterval(24 * 3600 * 1000);
    Type(*form1.Form2->SpinEdit2, "1");
    const auto failureShown = [&form1] {
      const QString shown = StatusLine(form1);
      return shown.startsWith("No sound device found (ALSA \"default\": No such file or directory") &&
             shown.endsWith(": is it plugged in? Choose an output that is listed (File \u2192 Sound Output..., "
                            "keyquill-beacon --list-devices)") &&
             form1.Label1->fontMetrics().horizontalAdvance(form1.Label1->text()) <= form1.Label1->width();
    };

    capture_->MakeDefaultMissing();
    form1.Start->click();
    QVERIFY2(failureShown(), qPrintable(form1.Label1->text()));
    QVERIFY(form1.Timer1->isActive());
    QCOMPARE(ui::TicksRemaining, 100);
    QVERIFY(ui::WaveReady);

    // The next repeat tries again: still no device, still said so, and armed once more.
    QCOMPARE(Run(form1, {"tick*99"}), 0);
    QVERIFY(failureShown());
    QCOMPARE(Run(form1, {"tick"}), 0);
    QVERIFY(failureShown());
    QCOMPARE(CycleState::Of(form1).ticksRemaining, 100);

    // Once the device is back, the next repeat is heard and the status line counts down again.
    capture_->RestoreDefault();
    QCOMPARE(Run(form1, {"tick*100"}), 1);
    QCOMPARE(CycleState::Of(form1), (CycleState{true, "Pause", 100, kCounting, 100, 0}));
    QCOMPARE(form1.Label1->toolTip(), "");
  }

  void DuringTheBuild_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Start does nothing") << "Start" << false;
    QTest::newRow("Configure is off") << "Configure" << false;
    QTest::newRow("Save WAVE As is off") << "Save WAVE As" << false;
    QTest::newRow("Exit waits for the build") << "Exit" << true;
    QTest::newRow("title bar close waits for the build") << "title bar" << true;
  }
  void DuringTheBuild() {
    QFETCH(QString, command);
    QFETCH(bool, closes);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    form1.Edit1->setText("sos");

    // The second time events run is inside the builder, before its first character: the image exists and is
    // being built.
    int pumps = 0;
    const synthesis::MemoryImage* duringBuild = nullptr;
    bool unharmed = false;
    const cycletest::AtEachEventPump act([&] {
      if (++pumps != 2) return;
      duringBuild = synthesis::WaveImage.get();
      if (command == "Start") form1.Start->click();
      // A modal dialog would hold the build until it closed, and a changed setting would not be in this image.
      if (command == "Configure" && form1.Configure1->isEnabled()) return;
      if (command == "Save WAVE As" && form1.SaveWAVEAs1->isEnabled()) return;
      if (command == "Exit") form1.Exit1->trigger();
      if (command == "title bar") uitest::CloseFromTitleBar(form1);
      unharmed = synthesis::WaveImage.get() == duringBuild && form1.isVisible() &&
                 form1.Label1->text() == kBuilding && ui::TicksRemaining == 0 && !capture_->TakePlayed();
    });
    form1.Start->click();

    QVERIFY(duringBuild != nullptr);
    QVERIFY(unharmed);
    QVERIFY(ui::WaveReady);
    QCOMPARE(form1.isVisible(), !closes);
    if (closes) {
      // Closed as usual once the image was complete: released, the text stored, nothing played or counted.
      QVERIFY(!synthesis::WaveImage);
      QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=sos\n");
      QVERIFY(!capture_->TakePlayed());
      QVERIFY(!form1.Timer1->isActive());
    } else {
      QCOMPARE(synthesis::WaveImage.get(), duringBuild);
      QVERIFY(capture_->TakePlayed());
      QCOMPARE(CycleState::Of(form1), (CycleState{true, "Pause", 3000, kCounting, 3000, 0}));
      QVERIFY(form1.Configure1->isEnabled());
    }
  }

  void ClosingWhileStartLetsEventsRunPlaysNothing() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    form1.Start->click();
    QVERIFY(capture_->TakePlayed());

    QTimer::singleShot(0, &form1, [&form1] { uitest::CloseFromTitleBar(form1); });
    form1.Start->click();
    QVERIFY(form1.isHidden());
    QVERIFY(!synthesis::WaveImage);
    QVERIFY(!capture_->TakePlayed());
  }
};

KEYQUILL_UI_TEST_MAIN(CycleTest)
#include "CycleTest.moc"
