// The main window when there is not enough memory for the sound: allocations above a size fail in this test
// program while a test asks them to, as they would on a machine short of memory.

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "CycleTest.h"
#include "ui/LengthLimitedEdit.h"

namespace {

// 0 lets every allocation through.
std::atomic<std::size_t> smallestFailingAllocation{0};

// Allocations of `bytes` or more fail for as long as this object lives.
class AllocationsFailFrom {
 public:
  explicit AllocationsFailFrom(std::size_t bytes) { smallestFailingAllocation = bytes; }
  ~AllocationsFailFrom() { smallestFailingAllocation = 0; }
  AllocationsFailFrom(const AllocationsFailFrom&) = delete;
  AllocationsFailFrom& operator=(const AllocationsFailFrom&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = smallestFailingAllocation;
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

class OutOfMemoryTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { cycletest::ForgetTheRun(); }

  void AFailedBuildIsSaidInWordsAndTheWindowIsAsBefore() {
    const uitest::TemporarySettings settings;
    const cycletest::PlaybackCapture capture;
    uitest::Program program;
    ui::TForm1& form1 = program.Form1;
    // About 13 MB of sound; nothing else the window does asks for 4 MB at once.
    form1.Edit1->setText(QString(40, '0'));

    std::optional<QString> said;
    {
      const AllocationsFailFrom fourMegabytes(4 << 20);
      said = uitest::ErrorBoxDuring([&form1] { form1.Start->click(); });
    }
    QCOMPARE(said, "Keyquill: Not enough memory for the sound.");
    QCOMPARE(form1.Label1->text(), "");
    QCOMPARE(form1.Label1->toolTip(), "");
    QVERIFY(!form1.Timer1->isActive());
    QVERIFY(!ui::WaveReady);
    QVERIFY(form1.Configure1->isEnabled());
    QVERIFY(form1.SaveWAVEAs1->isEnabled());
    QVERIFY(!capture.TakePlayed());

    // With memory enough, the next Start builds and plays as the first one would have.
    form1.Start->click();
    QVERIFY(ui::WaveReady);
    QVERIFY(form1.Timer1->isActive());
    QCOMPARE(capture.TakePlayed(), cycletest::ImageSamples());
  }
};

KEYQUILL_UI_TEST_MAIN(OutOfMemoryTest)
#include "OutOfMemoryTest.moc"
