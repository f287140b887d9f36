// The Programme dialog on a real settings file: it stores a programme as the Programme setting and reads it back,
// loads the two presets, refuses a part that cannot be sent and stores nothing then, and previews a message's length
// and keying; and the main window, a programme set, sends the programme's message of each turn instead of its text.

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CycleTest.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/SpinEdit.h"
#include "ui/Unit7.h"

using uitest::Program;

namespace {

// The sound of a fresh installation, at which the main window builds and the dialog previews.
const synthesis::SoundSettings kDefaultSound{80, 850, 30000, 0};

void TypePart(ui::TForm7& form7, const QString& kind, const QString& value) {
  form7.PartKind1->setCurrentText(kind);
  form7.PartValue1->setText(value);
}

QStringList Parts(const ui::TForm7& form7) {
  QStringList parts;
  for (int row = 0; row < form7.PartList1->count(); ++row) parts << form7.PartList1->item(row)->text();
  return parts;
}

std::vector<std::uint8_t> ImageOf(const synthesis::Message& message) {
  synthesis::ProgrammeSound sound(message, kDefaultSound);
  const std::shared_ptr<const synthesis::MemoryImage> image = sound.WholeImage();
  return {image->Bytes().begin(), image->Bytes().end()};
}

// What a transmission plays of a WAVE image: its samples.
cycletest::Bytes SamplesOf(const std::vector<std::uint8_t>& image) {
  return {image.begin() + cycletest::kWaveHeaderSize, image.end()};
}

}  // namespace

class ProgrammeDialogTest : public QObject {
  Q_OBJECT

  std::optional<cycletest::CycleFixture> run_;

  // Opens the Programme dialog from the menu of a fresh main window and runs `act` inside it.
  static void UseProgramme(const std::function<void(ui::TForm7&)>& act) {
    Program program;
    uitest::WhenOpen<ui::TForm7>(act);
    program.Form1.Programme1->trigger();
  }

  // The image the main window would send next, as Save WAVE As builds and writes it.
  static std::vector<std::uint8_t> BuildNext(ui::TForm1& form1) {
    QTemporaryDir folder;
    form1.SaveDialog1 = [&folder](const QString&) { return folder.filePath("next.wav"); };
    form1.SaveWAVEAs1->trigger();
    std::ifstream saved(folder.filePath("next.wav").toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
  }

 private slots:
  void init() { run_.emplace(); }
  void cleanup() { run_.reset(); }

  void StoresTheProgrammeOnOKReadsItBackAndNothingOnCancel() {
    run_->settings.Write("[Keyquill]\nLastText=DL0ABC\n");
    UseProgramme([](ui::TForm7& form7) {
      // No programme stored: the main window's text, and the parts cannot be edited.
      QVERIFY(form7.SingleText->isChecked());
      QVERIFY(!form7.PartList1->isEnabled());
      form7.UseProgramme->setChecked(true);
      QVERIFY(form7.PartList1->isEnabled());
      QVERIFY(!form7.RemoveMessage->isEnabled());  // a programme has at least one message
      TypePart(form7, "carrier", "2 s");
      form7.AddPart->click();
      TypePart(form7, "text", "VVV DE DL0ABC");
      form7.AddPart->click();
      form7.MoveUp->click();
      TypePart(form7, "speed", "22 wpm");
      form7.AddPart->click();
      form7.PartList1->setCurrentRow(2);
      TypePart(form7, "speed", "12 wpm");
      form7.ReplacePart->click();
      form7.AddMessage->click();
      TypePart(form7, "text", "DL0ABC JO62QM");
      form7.AddPart->click();
      TypePart(form7, "pause", "1 s");
      form7.AddPart->click();
      form7.RemovePart->click();
      form7.Cancel->click();
    });
    QCOMPARE(run_->settings.Read(), "[Keyquill]\nLastText=DL0ABC\n");

    UseProgramme([](ui::TForm7& form7) {
      form7.UseProgramme->setChecked(true);
      TypePart(form7, "text", "VVV DE DL0ABC");
      form7.AddPart->click();
      TypePart(form7, "carrier", "2 s");
      form7.AddPart->click();
      form7.AddMessage->click();
      TypePart(form7, "text", "DL0ABC JO62QM");
      form7.AddPart->click();
      form7.OK->click();
    });
    QCOMPARE(run_->settings.Read(), "[Keyquill]\nLastText=DL0ABC\n"
                                    "Programme=text VVV DE DL0ABC; carrier 2000 ms; message; text DL0ABC JO62QM\n");

    UseProgramme([](ui::TForm7& form7) {
      QVERIFY(form7.UseProgramme->isChecked());
      QCOMPARE(form7.MessageList1->count(), 2);
      QCOMPARE(Parts(form7), QStringList({"text VVV DE DL0ABC", "carrier 2000 ms"}));
      form7.MessageList1->setCurrentRow(1);
      QCOMPARE(Parts(form7), QStringList({"text DL0ABC JO62QM"}));
      // Selecting a part puts it in the fields, for Replace.
      QCOMPARE(form7.PartKind1->currentText(), "text");
      QCOMPARE(form7.PartValue1->text(), "DL0ABC JO62QM");
      form7.SingleText->setChecked(true);
      form7.OK->click();
    });
    // The message alone again; the main window's text kept throughout.
    QCOMPARE(run_->settings.Read(), "[Keyquill]\nLastText=DL0ABC\nProgramme=\n");
  }

  // A preset loaded gives the preset's programme in place of the one shown, which OK stores in its written form.
  void LoadsEitherPreset_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("chainSlot");
    QTest::addColumn<QString>("locator");
    QTest::addColumn<bool>("odd");
    QTest::addColumn<QString>("schedule");
    QTest::newRow("HF chain, the call's own slot")
        << "hf" << "VE8AT" << 0 << "" << false
        << "Send it on the clock (File → Schedule...): period 3m, offset 10s, slot 10s.";
    QTest::newRow("HF chain, a slot given")
        << "hf" << "DL0ABC" << 7 << "" << false
        << "Send it on the clock (File → Schedule...): period 3m, offset 1m, slot 10s.";
    QTest::newRow("VHF, even minutes")
        << "vhf" << "DB0ABC" << 0 << "JO62QM" << false
        << "Send it on the clock (File → Schedule...): period 2m, offset 0s, slot 1m.";
    QTest::newRow("VHF, odd minutes, a locator of 8")
        << "vhf" << "db0abc" << 0 << "jo62qm45" << true
        << "Send it on the clock (File → Schedule...): period 2m, offset 1m, slot 1m.";
  }
  void LoadsEitherPreset() {
    QFETCH(QString, preset);
    QFETCH(QString, call);
    QFETCH(int, chainSlot);
    QFETCH(QString, locator);
    QFETCH(bool, odd);
    QFETCH(QString, schedule);
    // The HF chain on its first band, as keyquill-beacon sends it: the window cannot hop bands either.
    const synthesis::Preset loaded =
        preset == "hf" ? synthesis::OnFirstBandOnly(synthesis::HfChainPreset(call.toStdString(), chainSlot))
                       : synthesis::VhfPreset(call.toStdString(), locator.toStdString(), odd);
    const synthesis::Programme& expected = loaded.programme;
    UseProgramme([&](ui::TForm7& form7) {
      form7.UseProgramme->setChecked(true);
      TypePart(form7, "text", "TEST");
      form7.AddPart->click();
      form7.PresetCall->setText(call);
      form7.ChainSlot->SetValue(chainSlot);
      form7.Locator->setText(locator);
      form7.OddMinute->setChecked(odd);
      (preset == "hf" ? form7.LoadHfChain : form7.LoadVhf)->click();
      QVERIFY2(form7.ErrorNote->text().isEmpty(), qPrintable(form7.ErrorNote->text()));
      QCOMPARE(form7.Shown(), expected);
      QCOMPARE(form7.MessageList1->count(), static_cast<int>(expected.messages.size()));
      QVERIFY2(form7.PresetNote->text().startsWith(schedule), qPrintable(form7.PresetNote->text()));
      QCOMPARE(form7.PresetNote->text().contains("only the 14.100 MHz transmission is sent"), preset == "hf");
      form7.OK->click();
    });
    const std::string stored = run_->settings.Read();
    const std::string key = "Programme=";
    const std::size_t at = stored.find(key);
    QVERIFY(at != std::string::npos);
    const std::string value = stored.substr(at + key.size(), stored.find('\n', at) - at - key.size());
    QCOMPARE(synthesis::ParseProgramme(value), expected);
    std::string written = synthesis::WrittenForm(expected);
    for (char& c : written) c = c == '\n' ? ';' : c;
    QCOMPARE(QString::fromStdString(value).remove(' '), QString::fromStdString(written).remove(' ').chopped(1));
  }

  // What cannot be sent is said in the dialog, naming the part or the value, and changes nothing: not the parts,
  // not the stored file.
  void RefusesWhatCannotBeSentAndStoresNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("said");
    QTest::newRow("a carrier over an hour") << "carrier" << "2 h" << "Part 2, \"carrier 2 h\": the carrier is longer";
    QTest::newRow("a speed too slow") << "speed" << "4 wpm" << "Part 2, \"speed 4 wpm\": the speed is outside";
    QTest::newRow("a level below -60 dB") << "level" << "-70 dB" << "Part 2, \"level -70 dB\"";
    QTest::newRow("a carrier without a unit") << "carrier" << "25" << "Part 2, \"carrier 25\"";
    QTest::newRow("two parts in one") << "text" << "VVV; carrier 2 s" << "A part holds no \";\"";
    QTest::newRow("a field file not absolute") << "file" << "volts 5 10min NONE" << "Part 2, \"file volts";
  }
  void RefusesWhatCannotBeSentAndStoresNothing() {
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(QString, said);
    const std::string before = "[Keyquill]\nProgramme=text VVV\n";
    run_->settings.Write(before);
    UseProgramme([&](ui::TForm7& form7) {
      TypePart(form7, kind, value);
      form7.AddPart->click();
      QVERIFY2(form7.ErrorNote->text().startsWith(said), qPrintable(form7.ErrorNote->text()));
      QVERIFY(form7.ErrorNote->isVisible());
      QCOMPARE(Parts(form7), QStringList({"text VVV"}));
      form7.ReplacePart->click();
      QCOMPARE(Parts(form7), QStringList({"text VVV"}));
      form7.OK->click();  // stores the programme as it stands, unchanged
    });
    QCOMPARE(run_->settings.Read(), before);
  }

  void RefusesAPresetOfTheWrongFormAndAnEmptyMessage() {
    run_->settings.Write("[Keyquill]\n");
    UseProgramme([](ui::TForm7& form7) {
      form7.UseProgramme->setChecked(true);
      form7.PresetCall->setText("DB0ABC");
      form7.Locator->setText("JO6");
      form7.LoadVhf->click();
      QVERIFY2(form7.ErrorNote->text().contains("JO6"), qPrintable(form7.ErrorNote->text()));
      QCOMPARE(form7.Shown(), synthesis::Programme{{synthesis::Message{}}});
      TypePart(form7, "text", "VVV");
      form7.AddPart->click();
      form7.AddMessage->click();
      form7.OK->click();
      QCOMPARE(form7.ErrorNote->text(), "Message 2 has no parts: add one, or remove the message");
      QVERIFY(form7.isVisible());
      form7.Cancel->click();
    });
    QCOMPARE(run_->settings.Read(), "[Keyquill]\n");
  }

  // The preview of "pause 1 s; carrier 2 s" at 80 ms a unit: the leading gap of 3 units, the pause, then the carrier,
  // 3.24 s in all, its keying a bar over the last 2 s of the strip.
  void PreviewsTheLengthAndTheKeying() {
    run_->settings.Write("[Keyquill]\nProgramme=pause 1 s; carrier 2 s\n");
    UseProgramme([](ui::TForm7& form7) {
      QCOMPARE(form7.Length1->text(), "The programme lasts 3.2 s");
      const synthesis::Timeline& shown = form7.KeyingPicture1->Shown();
      QCOMPARE(shown.frame_count, 3240 * synthesis::kFramesPerSecond / 1000);
      QCOMPARE(shown.marks.size(), std::size_t{2});
      const QImage picture = form7.KeyingPicture1->grab().toImage();
      const QColor bar = form7.KeyingPicture1->palette().color(QPalette::Text);
      const int middle = picture.height() / 2;
      const auto at = [&](double seconds) {
        return picture.pixelColor(static_cast<int>(picture.width() * seconds / 3.24), middle);
      };
      QCOMPARE(at(0.6), form7.KeyingPicture1->palette().color(QPalette::Base));
      QCOMPARE(at(2.2), bar);
      QCOMPARE(at(3.1), bar);

      // Updated as the parts change: the carrier made 1 s longer.
      form7.PartList1->setCurrentRow(1);
      form7.PartValue1->setText("3 s");
      form7.ReplacePart->click();
      QCOMPARE(form7.Length1->text(), "The programme lasts 4.2 s");
      form7.AddMessage->click();
      QCOMPARE(form7.Length1->text(), "Message 2 of 2 has no parts yet: add one");
      form7.Cancel->click();
    });
  }

  // A programme set, the main window's text box says that it is sent instead, and the window builds the message of
  // each turn: the first, then after a transmission the second.
  void TheMainWindowSendsTheProgrammeInsteadOfTheText() {
    run_->settings.Write("[Keyquill]\nLastText=PARIS\nProgramme=text E; carrier 1 s; message; text T; pause 1 s\n");
    const synthesis::Programme programme = synthesis::ParseProgramme("text E; carrier 1 s; message; text T; pause 1 s");
    Program program;
    ui::TForm1& form1 = program.Form1;
    QVERIFY(!form1.Edit1->isEnabled());
    QCOMPARE(form1.Edit1->text(), "PARIS");
    QVERIFY(form1.Edit1->toolTip().contains("programme"));
    QVERIFY(cycletest::StatusLine(form1).contains("File → Programme..."));

    const std::vector<std::uint8_t> first = ImageOf(programme.messages[0]);
    QVERIFY(BuildNext(form1) == first);
    form1.StartClick();
    const std::optional<cycletest::Bytes> played = run_->capture.TakePlayed();
    QVERIFY2(played.has_value(), qPrintable(cycletest::StatusLine(form1)));
    QVERIFY(*played == SamplesOf(first));
    form1.StopClick();
    QVERIFY(BuildNext(form1) == ImageOf(programme.messages[1]));
  }

  // On the clock the turn is the boundary's, counted from the epoch, as keyquill-beacon counts it: every minute, of
  // two messages, the first in the even minutes.
  void OnTheClockTheBoundaryChoosesTheMessage() {
    run_->settings.Write("[Keyquill]\nSchedule=OnTheClock\nPeriod=1m\nProgramme=text E; message; text T\n");
    const synthesis::Programme programme = synthesis::ParseProgramme("text E; message; text T");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.StartClick();
    const QString next = cycletest::StatusLine(form1);
    QVERIFY2(next.startsWith("Next: ") && next.mid(14, 4) == " UTC", qPrintable(next));
    const int minuteOfDay = next.mid(6, 2).toInt() * 60 + next.mid(9, 2).toInt();
    QVERIFY(BuildNext(form1) == ImageOf(programme.messages[static_cast<std::size_t>(minuteOfDay % 2)]));
    form1.StopClick();
  }

  // A sensor's file read for each transmission: its line when it is there, and its fixed text, said on the status
  // line, when it is missing.
  void ALiveFieldIsReadForEachTransmission() {
    const std::filesystem::path volts = run_->settings.Folder() / "volts";
    run_->settings.Write("[Keyquill]\nProgramme=text V; file " + volts.string() + " 4 10min NA\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.StartClick();
    const std::optional<cycletest::Bytes> played = run_->capture.TakePlayed();
    QVERIFY(played.has_value());
    QCOMPARE(cycletest::StatusLine(form1), "field file " + QString::fromStdString(volts.string()) +
                                               " is missing: sending \"NA\"");
    QVERIFY(*played == SamplesOf(ImageOf(synthesis::ParseProgramme("text V NA").messages[0])));
    form1.StopClick();
    std::ofstream(volts) << "13.8\n";
    QVERIFY(BuildNext(form1) == ImageOf(synthesis::ParseProgramme("text V 138").messages[0]));
  }

  // A Programme setting that names a file: the window sends what the file holds when the transmission is built,
  // the dialog shows it for editing and Cancel keeps the setting; a file that is gone is said and nothing is sent.
  void AProgrammeFileTheSettingNamesIsReadWhenATransmissionIsBuilt() {
    const std::filesystem::path file = run_->settings.Folder() / "beacon.txt";
    std::ofstream(file) << "# the keeper's programme\ntext E\ncarrier 1 s\n";
    const std::string stored = "[Keyquill]\nLastText=PARIS\nProgramme=" + file.string() + "\n";
    run_->settings.Write(stored);
    {
      Program program;
      ui::TForm1& form1 = program.Form1;
      QVERIFY(!form1.Edit1->isEnabled());
      form1.StartClick();
      const std::vector<std::uint8_t> first = ImageOf(synthesis::ParseProgramme("text E; carrier 1 s").messages[0]);
      const std::optional<cycletest::Bytes> played = run_->capture.TakePlayed();
      QVERIFY2(played.has_value(), qPrintable(cycletest::StatusLine(form1)));
      QVERIFY(*played == SamplesOf(first));
      form1.StopClick();
      std::ofstream(file) << "text T\n";
      QVERIFY(BuildNext(form1) == ImageOf(synthesis::ParseProgramme("text T").messages[0]));
    }
    UseProgramme([&file](ui::TForm7& form7) {
      QVERIFY(form7.UseProgramme->isChecked());
      QCOMPARE(Parts(form7), QStringList({"text T"}));
      QVERIFY2(form7.ErrorNote->text().contains(QString::fromStdString(file.string())),
               qPrintable(form7.ErrorNote->text()));
      form7.Cancel->click();
    });
    QCOMPARE(run_->settings.Read(), stored);

    std::filesystem::remove(file);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.StartClick();
    const QString said = cycletest::StatusLine(form1);
    QVERIFY2(said.startsWith("The programme cannot be sent: the Programme setting in ") &&
                 said.contains("the programme file " + QString::fromStdString(file.string()) + " does not exist"),
             qPrintable(said));
    QVERIFY(!form1.Timer1->isActive());
    QVERIFY(!run_->capture.TakePlayed().has_value());
  }

  void AProgrammeTheWindowCannotSendIsSaidAndNothingIsSent() {
    run_->settings.Write("[Keyquill]\nLastText=PARIS\nProgramme=hop 14.100 MHz; text E\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.StartClick();
    QVERIFY2(cycletest::StatusLine(form1).startsWith("The programme cannot be sent: the programme holds band hops"),
             qPrintable(cycletest::StatusLine(form1)));
    QVERIFY(!form1.Timer1->isActive());
    QVERIFY(!run_->capture.TakePlayed().has_value());
  }
};

KEYQUILL_UI_TEST_MAIN(ProgrammeDialogTest)
#include "ProgrammeDialogTest.moc"
