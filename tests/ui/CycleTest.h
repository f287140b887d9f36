#pragma once

// What the beacon cycle's tests share: the main window with its Configure dialog, a settings file of their own,
// ALSA's default PCM writing into a file, and a way to act from inside the events a build or a Start lets run.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "UiTest.h"
#include "synthesis/WaveImage.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/TemporaryFolder.h"

namespace cycletest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kWaveHeaderSize = 46;

// The sample frames of the image the program holds.
inline Bytes ImageSamples() {
  const auto bytes = synthesis::WaveImage->Bytes().subspan(kWaveHeaderSize);
  return {bytes.begin(), bytes.end()};
}

// Two named PCMs besides the default that write what they play into files, as a second sound card and the speakers
// would play it. Being files, they are not listed as outputs, but their names are taken.
inline constexpr const char* kRadio = "keyquill_radio";
inline constexpr const char* kSpeakers = "keyquill_speakers";
// The outputs the Sound Output dialog lists besides the default: a sound card that is not plugged in and a sound
// server that is not running. Playing through either fails.
inline constexpr const char* kCard = "keyquill_card";
inline constexpr const char* kServer = "keyquill_server";

// ALSA's default PCM and the two named PCMs, for as long as this object lives, write every sample played to them
// into files at computer speed, beside the two listed outputs. After MakeDefaultMissing() the default is a sound card
// that is not there; after BreakConfig() ALSA can neither list nor open any device.
class PlaybackCapture {
 public:
  PlaybackCapture() { RestoreDefault(); }

  void MakeDefaultMissing() { UseConfig("pcm.!default { type hw card 7 }\n" + NamedOutputs()); }
  void RestoreDefault() { UseConfig(testsupport::FileCapturePcm("!default", File("default")) + NamedOutputs()); }
  void BreakConfig() { UseConfig("pcm.unfinished {\n"); }

  // How many bytes of samples have been played into `pcm` so far, read while it plays.
  std::uintmax_t PlayedSize(const std::string& pcm = "default") const {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(File(pcm), missing);
    return missing ? 0 : size;
  }

  // The samples played into `pcm` since the last call; nothing when nothing was played.
  std::optional<Bytes> TakePlayed(const std::string& pcm = "default") const {
    if (!std::filesystem::exists(File(pcm))) return std::nullopt;
    Bytes played;
    {
      std::ifstream in(File(pcm), std::ios::binary);
      played.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(File(pcm));
    return played;
  }

 private:
  std::filesystem::path File(const std::string& pcm) const { return folder_.Path() / (pcm + ".raw"); }

  std::string NamedOutputs() const {
    const std::string noServer = "unix:" + (folder_.Path() / "no-server").string();
    return testsupport::FileCapturePcm(kRadio, File(kRadio), "USB radio interface") +
           testsupport::FileCapturePcm(kSpeakers, File(kSpeakers), "Desk speakers") +
           testsupport::DescribedPcm(kCard, "type hw card 8", "USB Audio CODEC") +
           testsupport::DescribedPcm(kServer, "type pulse server \"" + noServer + "\"", "Sound server");
  }

  void UseConfig(const std::string& definitions) {
    config_.reset();  // ALSA reads one configuration at a time
    config_.emplace(folder_.Path() / "asound.conf", definitions);
  }

  testsupport::TemporaryFolder folder_;
  std::optional<testsupport::ScopedAlsaConfig> config_;
};

// Calls `look` every time the program lets pending events run (and whenever the event loop runs), until destroyed.
class AtEachEventPump {
 public:
  explicit AtEachEventPump(std::function<void()> look) {
    QObject::connect(&timer_, &QTimer::timeout, std::move(look));
    timer_.start(0);
  }

 private:
  QTimer timer_;
};

// The status line's whole text, from its tooltip where the line is cut short.
inline QString StatusLine(const ui::TForm1& form1) {
  const QString toolTip = form1.Label1->toolTip();
  return toolTip.isEmpty() ? form1.Label1->text() : toolTip;
}

// The beacon's state as the window and Unit1 hold it.
struct CycleState {
  bool timerOn;
  QString caption;
  int ticksRemaining;
  QString status;
  int progressMaximum;
  int progressPosition;

  static CycleState Of(const ui::TForm1& form1) {
    return {form1.Timer1->isActive(),    form1.Pause->text(),          ui::TicksRemaining,
            form1.Label1->text(),        form1.ProgressBar1->maximum(), form1.ProgressBar1->value()};
  }
  bool operator==(const CycleState&) const = default;
};

inline char* toString(const CycleState& state) {
  return qstrdup(QString("timer %1, caption \"%2\", %3 ticks, status \"%4\", progress %5 of %6")
                     .arg(state.timerOn ? "on" : "off", state.caption)
                     .arg(state.ticksRemaining)
                     .arg(state.status)
                     .arg(state.progressPosition)
                     .arg(state.progressMaximum)
                     .toUtf8());
}

// The cycle's module state and the image start afresh with every test, as they do with every run.
inline void ForgetTheRun() {
  ui::WaveReady = false;
  ui::TicksRemaining = 0;
  synthesis::WaveImage.reset();
}

// What each cycle test starts from: a settings file and a sound capture of its own, and the run forgotten after it.
struct CycleFixture {
  uitest::TemporarySettings settings;
  PlaybackCapture capture;
  ~CycleFixture() { ForgetTheRun(); }
};

}  // namespace cycletest

Q_DECLARE_METATYPE(cycletest::CycleState)
