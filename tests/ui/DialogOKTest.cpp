// Every dialog's OK stores what it holds in one replace of the settings file, whatever the number of keys: a crash
// at any moment leaves the settings as they were or as the dialog set them, never some of each.

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <optional>

#include "UiTest.h"
#include "tests/support/ReplaceCounter.h"
#include "ui/SpinEdit.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"
#include "ui/Unit7.h"

using uitest::Program;

// Each test opens one dialog over a fresh program, changes some fields and clicks OK through
// ReplacesBy, then compares both the number of replaces and the file's exact text. Dialogs reached
// from a menu are driven by a WhenOpen callback set up before the menu action is triggered, which
// hands its count out through a captured variable.
class DialogOKTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;

  // The replaces of the settings file that `ok` makes.
  int ReplacesBy(const std::function<void()>& ok) {
    // Counting begins only here, so the write in init() and whatever the program stored before OK
    // stay out of the result.
    testsupport::ReplaceCounter replaces(settings_->Path());
    ok();
    return replaces.Count();
  }

 private slots:
  void init() {
    settings_.emplace();
    // A key that no dialog here edits: it must still head the file after each OK.
    settings_->Write("[Keyquill]\nLastText=N0CALL\n");
  }
  // Each test's Program is a local, so it is gone before its settings file is.
  void cleanup() { settings_.reset(); }

  void Configure() {
    Program program;
    // Stays 0 if the dialog never opens, which then fails the comparison with 1.
    int replaces = 0;
    uitest::WhenOpen<ui::TForm2>([&](ui::TForm2& form2) {
      form2.SpinEdit1->SetValue(700);
      form2.TrackBar2->setValue(20000);
      form2.TrackBar3->setValue(10000);
      form2.TrackBar1->setValue(60);
      form2.SpinEdit2->SetValue(12);
      replaces = ReplacesBy([&form2] { form2.OK->click(); });
    });
    program.Form1.Configure1->trigger();
    QCOMPARE(replaces, 1);
    QCOMPARE(settings_->Read(),
             "[Keyquill]\nLastText=N0CALL\nTone=700\nLeftChannel=20000\nRightChannel=10000\nSpeed=60\nInterval=12\n");
  }

  void SoundOutput() {
    Program program;
    // Built directly with a list of its own, so the test doesn't depend on the machine's sound
    // devices.
    ui::TForm4 form4({{"default", "Default ALSA device"}, {"radio", "USB radio interface"}}, program.transmitter, {},
                     &program.Form1);
    form4.ListBox1->setCurrentRow(form4.ListBox1->count() - 1);
    QCOMPARE(ReplacesBy([&form4] { form4.OK->click(); }), 1);
    // The device's name is stored, not the description beside it.
    QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=N0CALL\nDevice=radio\n");
  }

  void Transmitter() {
    Program program;
    int replaces = 0;
    uitest::WhenOpen<ui::TForm5>([&](ui::TForm5& form5) {
      form5.PttType->setCurrentIndex(form5.PttType->findData("RTS"));
      form5.PttPort->setText("/dev/ttyUSB0");
      form5.PttLead->setValue(400);
      replaces = ReplacesBy([&form5] { form5.OK->click(); });
    });
    program.Form1.Transmitter1->trigger();
    QCOMPARE(replaces, 1);
    // Three fields were set, yet all 14 keys are written, the untouched ones with the values the
    // dialog showed.
    QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=N0CALL\nPttType=RTS\nRigModel=0\nRigPort=\nSerialSpeed=0\n"
                                "PttPort=/dev/ttyUSB0\nPttLead=400\nPttTail=200\nDcdType=NONE\nDcdPort=\n"
                                "KeyType=SOUND\nKeyPort=\nSidetone=0\nListen=0\nListenAddress=127.0.0.1:6789\n");
  }

  void Schedule() {
    Program program;
    int replaces = 0;
    uitest::WhenOpen<ui::TForm6>([&](ui::TForm6& form6) {
      form6.OnTheClock->setChecked(true);
      form6.Period->setText("5m");
      form6.Offset->setText("2m");
      form6.Slot->setText("30s");
      replaces = ReplacesBy([&form6] { form6.OK->click(); });
    });
    program.Form1.Schedule1->trigger();
    QCOMPARE(replaces, 1);
    QCOMPARE(settings_->Read(),
             "[Keyquill]\nLastText=N0CALL\nSchedule=OnTheClock\nPeriod=5m\nOffset=2m\nSlot=30s\nClearFor=2s\n"
             "AfterActivity=\n");
  }

  void Programme() {
    Program program;
    int replaces = 0;
    uitest::WhenOpen<ui::TForm7>([&](ui::TForm7& form7) {
      form7.UseProgramme->setChecked(true);
      form7.PresetCall->setText("4U1UN");
      // The call must be filled in first: it becomes the "text 4U1UN" step checked below.
      form7.LoadHfChain->click();
      replaces = ReplacesBy([&form7] { form7.OK->click(); });
    });
    program.Form1.Programme1->trigger();
    QCOMPARE(replaces, 1);
    // Only the programme's beginning is compared, so later steps of the chain may change without
    // failing this test.
    QVERIFY(settings_->Read().starts_with("[Keyquill]\nLastText=N0CALL\nProgramme=speed 54 ms; text 4U1UN; "));
  }
};

KEYQUILL_UI_TEST_MAIN(DialogOKTest)
#include "DialogOKTest.moc"
