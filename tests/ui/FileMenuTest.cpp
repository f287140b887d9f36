/*
 * Drives the main window's File menu through its real widgets and checks what reaches the settings
 * file, the saved WAVE files, the status line and the captured sound outputs. Each test gets its
 * own temporary settings and playback capture, and one that needs stored choices writes them
 * before it constructs the Program that reads them. Modal dialogs hold up the code that opens
 * them, so their handlers are set up first and the menu item is triggered afterwards. Captured
 * playback is used up when it is read, so each look covers only what was played since the one
 * before. The built image and its ready flag are shared by the whole program, which lets the tests
 * see whether Save and Start use the same build.
 */
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <functional>
#include <optional>

#include "CycleTest.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "tests/support/DummyRig.h"
#include "tests/support/TestImages.h"
#include "synthesis/WaveBuilder.h"
#include "ui/LengthLimitedEdit.h"
#include "ui/SpinEdit.h"
#include "ui/Unit2.h"
#include "ui/Unit4.h"

using cycletest::Bytes;
using cycletest::CycleState;
using cycletest::StatusLine;
using cycletest::kCard;
using cycletest::kRadio;
using cycletest::kServer;
using cycletest::kSpeakers;
using uitest::Program;

namespace {

using namespace std::chrono_literals;

// What a playback failure on a missing device says to do.
const QString kChooseAnother =
    ": is it plugged in? Choose an output that is listed (File \u2192 Sound Output..., keyquill-beacon --list-devices)";

// Long enough for a test of the sound output to end on a busy machine.
constexpr int kTestEnd_ms = 10000;

// One channel (0 left, 1 right) of 16-bit stereo frames.
std::vector<std::int16_t> ChannelOf(const Bytes& frames, std::size_t channel) {
  // Each frame is four bytes, two per channel with the low byte first. Channel 1 therefore starts
  // at byte 2, and the bytes 0x20 0x4E there give 0x4E20, which is 20000. The loop condition
  // leaves out a last sample that is cut short, and empty input gives an empty result.
  std::vector<std::int16_t> samples;
  for (std::size_t at = 2 * channel; at + 1 < frames.size(); at += 4)
    samples.push_back(static_cast<std::int16_t>(frames[at] | frames[at + 1] << 8));
  return samples;
}

// How often a channel goes from one side of 0 to the other: twice in each cycle of a tone.
int SignChanges(const std::vector<std::int16_t>& samples) {
  int changes = 0;
  // Holds the last side that was not 0, with 0 meaning none seen yet. Samples of exactly 0 are
  // passed over, so a crossing that lands on 0 counts once: 0, 5, 0, -3, 4 gives two changes.
  int side = 0;
  for (const std::int16_t sample : samples) {
    // Gives 1, 0 or -1 for a sample above, at or below 0.
    const int sampleSide = (sample > 0) - (sample < 0);
    if (sampleSide != 0 && side != 0 && sampleSide != side) ++changes;
    if (sampleSide != 0) side = sampleSide;
  }
  return changes;
}

// The absolute value is taken as an int, so a sample of -32768 counts as 32768, which 16 bits
// cannot hold. No samples give 0.
int Peak(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (const std::int16_t sample : samples) peak = std::max(peak, std::abs(int{sample}));
  return peak;
}

// The stream buffer iterators take the bytes as they are, without skipping white space. A file
// that cannot be opened reads as empty, so a comparison with an expected image fails instead of
// throwing.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the program's current image, so the result stays valid when a later build replaces it. An
// image must have been built first, because the pointer is followed without a check.
Bytes WholeImage() {
  const std::span<const std::uint8_t> image = synthesis::WaveImage->Bytes();
  return {image.begin(), image.end()};
}

// Drops the WAVE header and leaves the bytes that a playback capture is compared with. The image
// must be at least as long as the header.
Bytes SamplesOf(const Bytes& image) { return {image.begin() + cycletest::kWaveHeaderSize, image.end()}; }

// The directory iterator promises no order, so the names are sorted before they are compared. It
// does return names that begin with a dot, so a hidden file left behind by a save shows up here.
QStringList Entries(const std::filesystem::path& folder) {
  QStringList names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names << entry.path().filename().c_str();
  names.sort();
  return names;
}

// The image Save WAVE As writes for `text`, built as the first Start would build it.
Bytes SavedImage(ui::TForm1& form1, const QString& text) {
  form1.Edit1->setText(text);
  // The folder is deleted when the function returns, which is after ReadFile has copied the saved
  // bytes into the result.
  QTemporaryDir folder;
  const QString path = folder.filePath("saved.wav");
  // Takes the place of the file dialog and answers with the path at once. It refers to a local
  // variable, so a test that saves again after this call must install its own SaveDialog1 first.
  form1.SaveDialog1 = [&path](const QString&) { return path; };
  form1.SaveWAVEAs1->trigger();
  return ReadFile(path.toStdString());
}

// The device of each row of the Sound Output list, "" for the system default; its text and its position.
struct ListedDevice {
  QString name;
  QString text;
  int row;
};

// The mark is made for the first warning: none made is none shown.
bool MarkShown(const ui::TForm1& form1) { return form1.SkippedMark1 != nullptr && form1.SkippedMark1->isVisible(); }
// Reads a mark that was never made as an empty text, so tests can compare the tool tip without
// first asking whether a mark exists.
QString MarkToolTip(const ui::TForm1& form1) {
  return form1.SkippedMark1 != nullptr ? form1.SkippedMark1->toolTip() : QString();
}

// The mark shows the style's warning icon.
bool ShowsTheWarningIcon(const ui::TForm1& form1) {
  const QImage expected = form1.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16).toImage();
  // Compares the drawn pixels of both icons. A style without this icon would give a null image
  // that an empty icon could match, hence the check on the expected one. The mark itself is not
  // checked for null, so callers verify MarkShown first.
  return !expected.isNull() && form1.SkippedMark1->icon().pixmap(16).toImage() == expected;
}

}  // namespace

// Qt Test calls init before and cleanup after each test function, and does so again for each row
// that a function ending in _data supplies. Rows therefore share no settings file and no captured
// sound.
class FileMenuTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;
  // Both members are optional so that init can build them and cleanup can destroy them around each
  // run. Tests use them without a check because init has filled them by then.
  std::optional<cycletest::PlaybackCapture> capture_;

  // Opens Sound Output from the menu and, inside it, selects the device named `name` ("" for the system default) if
  // it is listed and can be selected, lets `act` use the dialog, then presses `button`. Returns what was selected when
  // the dialog opened, and where it opened.
  std::pair<std::optional<ListedDevice>, QPoint> UseSoundOutput(
      ui::TForm1& form1, const QString& name, const QString& button,
      const std::function<void(ui::TForm4&)>& act = [](ui::TForm4&) {}) {
    // Stays empty if the dialog never opens, which lets a caller tell that case from a dialog that
    // opened on the system default, whose name is an empty string.
    std::optional<ListedDevice> selected;
    QPoint openedAt;
    // The handler must be in place before the menu item is triggered, because the trigger returns
    // only once the dialog has closed and the handler is what closes it.
    uitest::WhenOpen<ui::TForm4>([&](ui::TForm4& form4) {
      openedAt = form4.pos();
      const QListWidgetItem* current = form4.ListBox1->currentItem();
      // The user data of a row holds the device name as it is stored, while its text is what the
      // user reads. Everything is copied here because the items belong to the dialog.
      selected = {current->data(Qt::UserRole).toString(), current->text(), form4.ListBox1->row(current)};
      for (int row = 0; row < form4.ListBox1->count(); ++row) {
        const QListWidgetItem* item = form4.ListBox1->item(row);
        // A name that is missing from the list, or whose row is disabled, leaves the selection as
        // the dialog opened it. Some tests count on this and pass such a name on purpose.
        if (item->data(Qt::UserRole).toString() == name && item->flags().testFlag(Qt::ItemIsEnabled))
          form4.ListBox1->setCurrentRow(row);
      }
      // Runs after the selection and before the button, so it sees the chosen row as current and
      // must leave the dialog open for the click that follows.
      act(form4);
      (button == "OK" ? form4.OK : form4.Cancel)->click();
    });
    form1.SoundOutput1->trigger();
    // Reached only after the dialog has closed, so the effects of OK or Cancel can be checked as
    // soon as this method returns.
    return {selected, openedAt};
  }

  // Presses Test in Sound Output with the device named `name` selected and returns what the dialog says once the
  // test has ended; Cancel then closes it.
  QString TestOutput(ui::TForm1& form1, const QString& name) {
    QString said;
    UseSoundOutput(form1, name, "Cancel", [&said](ui::TForm4& form4) {
      form4.Test->click();
      // The tone plays while the event loop runs, and the button becoming enabled again marks its
      // end. If the time runs out, the macro leaves only this lambda: the returned text stays
      // empty and UseSoundOutput still presses Cancel, so the dialog does not stay open.
      QTRY_VERIFY_WITH_TIMEOUT(form4.Test->isEnabled(), kTestEnd_ms);
      said = form4.TestResult->text();
    });
    return said;
  }

  // Presses Start and says where the sound went: the PCMs played into, or else what the status line says.
  QString StartAndHear(ui::TForm1& form1) const {
    form1.Start->click();
    // Looking also empties the captures, so a second call in the same test reports only the sound
    // of its own Start. Two outputs played at once would appear as two names and fail the
    // comparison.
    const QStringList played = PlayedInto();
    return played.isEmpty() ? StatusLine(form1) : played.join(' ');
  }

  // Where each device lands: the samples played into each output since the last look.
  QStringList PlayedInto() const {
    QStringList outputs;
    // The fixed order of the outputs makes the result comparable with a literal list, whichever
    // output was played into first.
    for (const char* pcm : {"default", kRadio, kSpeakers}) {
      if (capture_->TakePlayed(pcm)) outputs << pcm;
    }
    return outputs;
  }

 private slots:
  void init() {
    // The settings come first and the capture second, and cleanup takes them down in the opposite
    // order.
    settings_.emplace();
    capture_.emplace();
  }
  void cleanup() {
    capture_.reset();
    settings_.reset();
    // The image and the WaveReady flag are global and outlive a Program. The test of a cancelled
    // save expects both to be unset at its start, whichever test ran before it.
    cycletest::ForgetTheRun();
  }

  void FileMenuHoldsSaveTransmitterScheduleProgrammeSoundOutputAndExit() {
    Program program;
    QStringList captions;
    for (const QAction* action : program.Form1.File1->actions()) {
      // Separators are written as "-" so that the grouping is compared along with the order. The
      // captions keep their ampersands, so a changed access key fails the test too.
      captions << (action->isSeparator() ? "-" : action->text());
    }
    QCOMPARE(captions, QStringList({"&Save WAVE As...", "&Transmitter...", "Sc&hedule...", "P&rogramme...",
                                    "Sound &Output...", "-", "Send &Punctuation and Prosigns", "Standard &Keying", "-",
                                    "E&xit"}));
  }

  // The choices as the settings file holds them: shown by the two items and used by the next build.
  void SendingChoicesComeFromTheSettingsAndAreStoredWhenToggled_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("punctuation");
    QTest::addColumn<bool>("standard");
    QTest::newRow("missing keys mean off") << "" << false << false;
    QTest::newRow("both off") << "Punctuation=0\nKeying=Classic\n" << false << false;
    QTest::newRow("both on") << "Punctuation=1\nKeying=Standard\n" << true << true;
    QTest::newRow("any letter case") << "punctuation=1\nkeying=STANDARD\n" << true << true;
    QTest::newRow("an unknown keying is the classic one") << "Punctuation=1\nKeying=Iambic\n" << true << false;
  }
  void SendingChoicesComeFromTheSettingsAndAreStoredWhenToggled() {
    QFETCH(QString, before);
    QFETCH(bool, punctuation);
    QFETCH(bool, standard);
    // Has to come before the Program is constructed: the check marks are compared straight
    // afterwards, and nothing in between would read the file again.
    settings_->Write("[Keyquill]\n" + before.toStdString());
    Program program;
    ui::TForm1& form1 = program.Form1;
    QVERIFY(form1.SendPunctuationandProsigns1->isCheckable() && form1.StandardKeying1->isCheckable());
    QCOMPARE(form1.SendPunctuationandProsigns1->isChecked(), punctuation);
    QCOMPARE(form1.StandardKeying1->isChecked(), standard);

    // The slash, the equals sign and the prosign make the punctuation choice audible, so an image
    // built with the wrong choice differs from the expected one.
    const std::string text = "db0xyz/r = <AR>";
    testsupport::ToneSettings sound;
    if (punctuation) sound.characters = synthesis::CharacterSet::WithPunctuation;
    if (standard) sound.keying = synthesis::KeyingShape::Standard;
    QVERIFY(SavedImage(form1, QString::fromStdString(text)) == testsupport::BuildWaveImage(text, sound));

    // Triggering flips whatever the row started with, so across the rows both choices are switched
    // on as well as off.
    form1.SendPunctuationandProsigns1->trigger();
    form1.StandardKeying1->trigger();
    QCOMPARE(form1.SendPunctuationandProsigns1->isChecked(), !punctuation);
    QCOMPARE(form1.StandardKeying1->isChecked(), !standard);
    // Opens the settings file afresh, so the comparison covers what was written to disk and not
    // what the window remembers.
    const settings::SendingChoices stored =
        settings::ReadSendingChoices(settings::IniFile(settings::SettingsPath()));
    QCOMPARE(stored.punctuation, !punctuation);
    QCOMPARE(stored.standardKeying, !standard);
  }

  // A character outside one byte is never taken for another: not for "?" once "?" has a code.
  void ACharacterOutsideOneByteSendsNothing() {
    settings_->Write("[Keyquill]\nPunctuation=1\n");
    Program program;
    // The two bytes D0 96 are one character, U+0416. A conversion that put "?" in its place would
    // sound here, since punctuation is on, and the image would hold two question marks instead of
    // the one that was typed.
    QVERIFY(SavedImage(program.Form1, QString::fromUtf8("k\xD0\x96?")) ==
            testsupport::BuildWaveImage("k?", {.characters = synthesis::CharacterSet::WithPunctuation}));
  }

  void TheTextBoxMarksWhatWillNotSoundAsItIsTyped() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    QVERIFY(!MarkShown(form1));
    // Of these characters only the slash has no code while punctuation is off, so it alone is
    // named in the tool tip.
    QTest::keyClicks(form1.Edit1, "dl0abc/b");
    QVERIFY(MarkShown(form1));
    QVERIFY(ShowsTheWarningIcon(form1));
    QCOMPARE(form1.SkippedMark1->toolTip(), "Will not sound: / (File \u2192 Send Punctuation and Prosigns)");
    QCOMPARE(form1.SkippedMark1->text(), form1.SkippedMark1->toolTip());

    // Switching the choice on must take the mark away at once, without another key press, because
    // the slash now has a code.
    form1.SendPunctuationandProsigns1->trigger();
    QVERIFY(!MarkShown(form1));
    // With punctuation on, a name in brackets that is no known prosign is skipped as a unit, so
    // the mark lists "<XY>" whole instead of its two brackets.
    QTest::keyClicks(form1.Edit1, " <XY> ");
    form1.Edit1->insert(QString::fromUtf8("\xD0\x96\xC3\xA4\xD0\x96"));  // as an input method or a paste puts it in
    // The text now holds U+0416 twice with another letter between. Each skipped item is named
    // once, in the order in which it first appears.
    QCOMPARE(form1.SkippedMark1->toolTip(), QString::fromUtf8("Will not sound: <XY> \xD0\x96 \xC3\xA4"));
    form1.Edit1->clear();
    QVERIFY(!MarkShown(form1));
  }

  // The text the window opens with is marked as a typed one is.
  void AStoredTextIsMarkedWhenTheWindowOpens() {
    settings_->Write("[Keyquill]\nLastText=dl0abc/b\n");
    Program program;
    const ui::TForm1& form1 = program.Form1;
    // No key has been pressed, so the mark can only come from the stored text that the window
    // loaded.
    QVERIFY(MarkShown(form1));
    QVERIFY(ShowsTheWarningIcon(form1));
    QCOMPARE(form1.SkippedMark1->toolTip(), "Will not sound: / (File \u2192 Send Punctuation and Prosigns)");
  }

  // The mark names the menu item for what it would send, and only for that.
  void TheMarkSaysWhichCharactersTheMenuWouldSend_data() {
    QTest::addColumn<bool>("punctuation");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("said");
    const QString choice = " (File \u2192 Send Punctuation and Prosigns)";
    // Skipped characters are listed in the order of the text, and the menu item is named after
    // them because it would send both.
    QTest::newRow("punctuation") << false << "cq? de n0call/p" << "Will not sound: ? /" + choice;
    QTest::newRow("a prosign's brackets") << false << "<ar>" << "Will not sound: < >" + choice;
    QTest::newRow("none sends a letter outside ASCII") << false << "gr\u00fc\u00dfe" << "Will not sound: \u00fc \u00df";
    QTest::newRow("none sends \"#\"") << false << "#1" << "Will not sound: #";
    // Punctuation would skip the whole "<XY>", brackets and all.
    QTest::newRow("no prosign's brackets") << false << "<xy>" << "Will not sound: < >";
    // The two kinds form two groups: first what the menu item would send, then what has no code
    // either way. The letter that occurs twice is listed once, and "(never sent)" appears only
    // because both groups are present.
    QTest::newRow("both kinds") << false << "\u00e4/#\u00e4"
                                << "Will not sound: /" + choice + "; \u00e4 # (never sent)";
    // Each bracket is listed once although it occurs twice. The menu item is named because "<sk>"
    // would be sent with punctuation on, even though "<xy>" would still be skipped.
    QTest::newRow("a bracket that one prosign would send") << false << "<xy> <sk>" << "Will not sound: < >" + choice;
    QTest::newRow("chosen: what no choice sends") << true << "<xy>/\u00e4" << "Will not sound: <xy> \u00e4";
    QTest::newRow("everything sounds") << false << "n0call" << "";
  }
  void TheMarkSaysWhichCharactersTheMenuWouldSend() {
    QFETCH(bool, punctuation);
    QFETCH(QString, typed);
    QFETCH(QString, said);
    settings_->Write(punctuation ? "[Keyquill]\nPunctuation=1\n" : "");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->insert(typed);
    // Uses the helper that accepts a missing mark, because in the row where everything sounds none
    // need have been made.
    QCOMPARE(MarkToolTip(form1), said);
    QCOMPARE(MarkShown(form1), !said.isEmpty());
  }

  void AChoiceThatCannotBeStoredIsTakenBackAndTheErrorShown() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    // Made unwritable only now, so that the Program has already started from readable settings and
    // just the storing fails.
    const std::filesystem::path unwritable = settings_->MakeUnwritable();
    for (QAction* item : {form1.SendPunctuationandProsigns1, form1.StandardKeying1}) {
      const std::optional<QString> shown = uitest::ErrorBoxDuring([item] { item->trigger(); });
      QCOMPARE(shown, "Keyquill: " + QString::fromStdString("Unable to write to " + unwritable.string() + "."));
      // No settings were written, so both items began unchecked. A refused change must bring them
      // back to that, or the menu would show a choice that the file does not hold.
      QVERIFY(!item->isChecked());
    }
  }

  void SoundOutputListsTheDevicesWithTheStoredOneSelected_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");  // empty for the system default's own description
    QTest::newRow("no Device: the system default") << "" << "" << "";
    QTest::newRow("empty Device: the system default") << "Device=\n" << "" << "";
    QTest::newRow("\"default\" is the system default") << "Device=default\n" << "" << "";
    QTest::newRow("a listed device") << "Device=keyquill_card\n" << kCard << "USB Audio CODEC \u2014 keyquill_card";
    // A stored name that the system no longer lists must stay visible and selected, so that
    // opening the dialog does not silently change the choice.
    QTest::newRow("a card no longer there is added at the end")
        << "Device=plughw:CARD=usb_unplugged,DEV=0\n" << "plughw:CARD=usb_unplugged,DEV=0"
        << "plughw:CARD=usb_unplugged,DEV=0 (not present)";
  }
  void SoundOutputListsTheDevicesWithTheStoredOneSelected() {
    QFETCH(QString, settings);
    QFETCH(QString, name);
    QFETCH(QString, text);
    settings_->Write("[Keyquill]\n" + settings.toStdString());
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.show();
    // The window must be on the screen before it is moved, because the place where the dialog
    // opens is compared with the window's position further down.
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    form1.move(300, 200);

    const std::vector<audio::OutputDevice> devices = audio::ListOutputDevices();
    int expectedRow = 0;
    // Finds the row the stored device should have. An empty name stops at row 0, the system
    // default. A name that is not found runs to the end, so with three listed devices the
    // unplugged card is expected at row 3, just after them.
    while (!name.isEmpty() && expectedRow < static_cast<int>(devices.size()) &&
           devices[static_cast<std::size_t>(expectedRow)].name != name.toStdString()) {
      ++expectedRow;
    }
    // The description of the default output depends on the sound configuration, so it is taken
    // from the list itself instead of being written out in the test.
    const QString expectedText =
        text.isEmpty() ? QString::fromStdString(devices.front().description) + " \u2014 default" : text;

    // This output can be played into but is not listed, so the selection stays as the dialog made
    // it.
    const auto [selected, openedAt] = UseSoundOutput(form1, kSpeakers, "Cancel");
    QVERIFY(selected);
    QCOMPARE(selected->name, name);
    QCOMPARE(selected->text, expectedText);
    QCOMPARE(selected->row, expectedRow);
    // The dialog opens 10 pixels to the right of and below the window's position, 300 and 200 plus
    // 10 each.
    QCOMPARE(openedAt, QPoint(310, 210));
    QCOMPARE(settings_->Read(), "[Keyquill]\n" + settings.toStdString());  // Cancel writes nothing
  }

  // The outputs, each by its description and the name the beacon's --device takes; not the PCMs that write files.
  void SoundOutputListsEveryOutputByItsDescriptionAndName() {
    Program program;
    QStringList shown;
    QStringList names;
    uitest::WhenOpen<ui::TForm4>([&](ui::TForm4& form4) {
      for (int row = 0; row < form4.ListBox1->count(); ++row) {
        shown << form4.ListBox1->item(row)->text();
        names << form4.ListBox1->item(row)->data(Qt::UserRole).toString();
      }
      // Without this click the dialog would stay open and the trigger below would not return.
      form4.Cancel->click();
    });
    program.Form1.SoundOutput1->trigger();
    QCOMPARE(names, QStringList({"", kCard, kServer}));  // the system default first, stored as no choice
    QCOMPARE(shown, QStringList({QString::fromStdString(audio::ListOutputDevices().front().description) +
                                     " \u2014 default",
                                 "USB Audio CODEC \u2014 keyquill_card", "Sound server \u2014 keyquill_server"}));
  }

  // Neither listed output can play here: the status line names the one that was tried.
  void OKStoresTheChoiceAndTheNextPlaybackGoesThere_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("heardBefore");
    QTest::addColumn<QString>("heardAfter");
    const QString card = "No sound device found (ALSA \"keyquill_card\": No such file or directory)" + kChooseAnother;
    const QString server = "Sound server not reachable (ALSA \"keyquill_server\": Connection refused; PulseAudio: "
                           "Unable to connect: Connection refused): is PulseAudio or PipeWire running for this user?";
    QTest::newRow("the card") << "" << kCard << "Device=keyquill_card\n" << "default" << card;
    QTest::newRow("card to server") << kCard << kServer << "Device=keyquill_server\n" << card << server;
    // Choosing the system default stores an empty Device and keeps the key in the file.
    QTest::newRow("back to the system default") << kCard << "" << "Device=\n" << card << "default";
    // The output stored first is not in the dialog's list, yet it plays: a stored name has to be
    // usable, not listed.
    QTest::newRow("a named PCM to the card") << kRadio << kCard << "Device=keyquill_card\n" << kRadio << card;
  }
  void OKStoresTheChoiceAndTheNextPlaybackGoesThere() {
    QFETCH(QString, before);
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    QFETCH(QString, heardBefore);
    QFETCH(QString, heardAfter);
    settings_->Write("[Keyquill]\nDevice=" + before.toStdString() + "\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    // Playing once before the choice shows that the stored output was in use, so a different
    // result afterwards comes from the dialog.
    QCOMPARE(StartAndHear(form1), heardBefore);

    UseSoundOutput(form1, chosen, "OK");
    QCOMPARE(settings_->Read(), "[Keyquill]\n" + stored.toStdString());
    // The same Program is still running, so the new choice must take effect without a restart.
    QCOMPARE(StartAndHear(form1), heardAfter);
  }

  // Test plays through the output selected, stored or not, at the Configure dialog's tone and volumes as its
  // controls hold them, stored or not; it stores nothing.
  void TestPlaysTwoSecondsOfTheToneThroughTheSelectedOutput_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("heardIn");  // empty: nowhere
    QTest::addColumn<QString>("said");
    QTest::newRow("the system default, another stored")
        << kRadio << "" << "default" << "A two-second tone was played through default.";
    QTest::newRow("the stored output") << kRadio << kRadio << kRadio
                                       << "A two-second tone was played through keyquill_radio.";
    QTest::newRow("an output that fails") << "" << kCard << ""
                                          << "The tone was not played: No sound device found (ALSA "
                                             "\"keyquill_card\": No such file or directory)" +
                                                 kChooseAnother;
  }
  void TestPlaysTwoSecondsOfTheToneThroughTheSelectedOutput() {
    QFETCH(QString, stored);
    QFETCH(QString, chosen);
    QFETCH(QString, heardIn);
    QFETCH(QString, said);
    // The stored tone and volumes differ from the ones set on the controls below. A test tone made
    // from the file would have the wrong pitch and loudness and fail.
    const std::string settings =
        "[Keyquill]\nTone=600\nLeftChannel=100\nRightChannel=100\nDevice=" + stored.toStdString() + "\n";
    settings_->Write(settings);
    Program program;
    ui::TForm2& form2 = *program.Form1.Form2;
    form2.SpinEdit1->SetValue(700);
    form2.TrackBar2->setValue(20000);
    form2.TrackBar3->setValue(12000);

    QCOMPARE(TestOutput(program.Form1, chosen), said);
    if (!heardIn.isEmpty()) {
      // Takes the recording out of the capture, so the check for sound in other outputs at the end
      // must find this one empty as well.
      const std::optional<Bytes> played = capture_->TakePlayed(heardIn.toStdString());
      QVERIFY(played);
      // Two seconds of 44100 frames at four bytes each, 352800 bytes in all.
      QCOMPARE(played->size(), std::size_t{2 * 44100 * 4});
      // The volumes differ between left and right, so swapped channels are noticed.
      for (const auto& [channel, volume] : {std::pair{0, 20000}, std::pair{1, 12000}}) {
        const std::vector<std::int16_t> samples = ChannelOf(*played, channel);
        // 1400 cycles of 700 Hz; the first sample is 0, the last just short of a cycle's end.
        QVERIFY2(std::abs(SignChanges(samples) - 2800) <= 1, qPrintable(QString::number(SignChanges(samples))));
        // A cycle of 700 Hz spans 63 samples at 44100 Hz, so no sample falls exactly on a crest.
        // For a sine the nearest one is a quarter of a sample away and reaches about 19994 of
        // 20000, which the margin of 10 allows.
        QVERIFY2(Peak(samples) >= volume - 10 && Peak(samples) <= volume, qPrintable(QString::number(Peak(samples))));
      }
    }
    QCOMPARE(PlayedInto(), QStringList());  // nowhere else
    QCOMPARE(settings_->Read(), settings);
  }

  // The program has one transmitter: while it sends, the tone is refused and plays nowhere; once it is free, Test
  // plays again.
  void TestIsRefusedWhileATransmissionIsOn() {
    Program program;
    std::stop_source transmission;
    std::promise<transmit::Report> ended;
    // The start time lies a minute ahead, so the transmission occupies the transmitter without
    // making a sound while the refusal is checked.
    program.transmitter.StartSending(transmit::Station{}, synthesis::BuildMarkedTone({80, 850, 30000, 0}, 100),
                                     transmit::When{transmit::SystemClock::now() + 60s}, transmission.get_token(),
                                     [&ended](const transmit::Report& report) { ended.set_value(report); });
    QCOMPARE(TestOutput(program.Form1, ""), "The tone was not played: a transmission is on the air.");
    transmission.request_stop();
    // Waiting for the report makes sure that the transmission has ended before Test is pressed
    // again. It also keeps the promise alive until the callback has used it.
    QVERIFY(ended.get_future().get().ending == transmit::Report::Ending::Stopped);
    // Covers both the refused tone and the stopped transmission: neither may have reached an
    // output.
    QCOMPARE(PlayedInto(), QStringList());

    QCOMPARE(TestOutput(program.Form1, ""), "A two-second tone was played through default.");
    QCOMPARE(PlayedInto(), QStringList({"default"}));
  }

  // Only the sound is tested: a transmitter keyed by PTT stays off the air.
  void TestKeysNothing() {
    const testsupport::TemporaryFolder folder;
    // The rig is declared after the folder it is given, so it is destroyed before the folder goes.
    const testsupport::DummyRig rig(folder.Path());
    settings_->Write("[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=" + rig.Address() + "\nPttLead=100\n");
    Program program;
    // Sampling starts before the tone and stops after it, so a keying at either edge of the
    // playback would be recorded too.
    testsupport::PttSampler ptt(rig.Address());
    QCOMPARE(TestOutput(program.Form1, ""), "A two-second tone was played through default.");
    QCOMPARE(PlayedInto(), QStringList({"default"}));
    const std::vector<testsupport::PttChange> changes = ptt.Stop();
    QVERIFY(!changes.empty());  // the rig answered
    for (const testsupport::PttChange& change : changes) QVERIFY(!change.keyed);
  }

  void AStoredDeviceThatFailsSaysSoOnTheStatusLine_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("said");
    QTest::newRow("a card that is gone")
        << "plughw:CARD=usb_unplugged,DEV=0"
        << "No sound device found (ALSA \"plughw:CARD=usb_unplugged,DEV=0\": No such device; Cannot get card index for "
           "usb_unplugged)" +
               kChooseAnother;
    // Its reader ends at once; the write into the pipe would raise SIGPIPE, which would end the program.
    QTest::newRow("a pipe nobody reads") << "keyquill_pipe"
                                         << "Sound device failed (ALSA \"keyquill_pipe\": Input/output error; |true "
                                            "write failed, file data may be corrupt: Broken pipe): was it unplugged, "
                                            "or has the program reading it ended?";
  }
  void AStoredDeviceThatFailsSaysSoOnTheStatusLine() {
    QFETCH(QString, device);
    QFETCH(QString, said);
    const testsupport::TemporaryFolder folder;
    // Defines the output for both rows, and must exist before Start tries to open it. It lies in
    // the temporary folder, so it is declared after it and goes first.
    const testsupport::ScopedAlsaConfig pipe(folder.Path() / "pipe.conf",
                                             testsupport::FileCapturePcm("keyquill_pipe", "|true", "A pipe"));
    settings_->Write("[Keyquill]\nDevice=" + device.toStdString() + "\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");  // more sound than a pipe holds
    form1.Start->click();
    QCOMPARE(StatusLine(form1), said);
    QCOMPARE(PlayedInto(), QStringList());  // not played anywhere else instead
    // A failed playback must not end the cycle: the timer keeps running, so the next turn can try
    // again.
    QVERIFY(form1.Timer1->isActive());
  }

  // A settings file from elsewhere may hold an ALSA definition that runs a command at every playback.
  void AStoredNameThatIsNoOutputRunsNothingAndIsShownButNotOffered() {
    const testsupport::TemporaryFolder folder;
    // The command in the device name would create this file. Its absence, checked at the very end,
    // covers Start, opening the dialog and pressing OK.
    const std::filesystem::path ran = folder.Path() / "ran";
    const QString device = QString::fromStdString("file:'|touch " + ran.string() + "'");
    settings_->Write("[Keyquill]\nDevice=" + device.toStdString() + "\n");
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Start->click();
    QCOMPARE(StatusLine(form1), "\"" + device + "\" is not the name of a sound output");
    QVERIFY(form1.Timer1->isActive());
    QCOMPARE(PlayedInto(), QStringList());

    // Holds a copy of the row, because the dialog's own items are gone by the time the checks
    // below run.
    std::optional<QListWidgetItem> refused;
    // The refused name is passed on purpose. Its row is disabled, so UseSoundOutput does not
    // select it and OK acts on the row the dialog opened with.
    const auto [selected, openedAt] = UseSoundOutput(form1, device, "OK", [&refused](ui::TForm4& form4) {
      const auto found = form4.ListBox1->findItems(" (not a sound output)", Qt::MatchEndsWith);
      // Copied only when exactly one row carries the remark, so a missing or repeated row leaves
      // the optional empty and fails the check below.
      if (found.size() == 1) refused = *found.front();
    });
    QVERIFY(refused);
    QCOMPARE(refused->text(), device + " (not a sound output)");
    // Without any flags the row can be read but neither selected nor used.
    QCOMPARE(refused->flags(), Qt::NoItemFlags);
    QCOMPARE(selected->name, "");  // the system default, which OK then stores
    QCOMPARE(settings_->Read(), "[Keyquill]\nDevice=\n");
    QVERIFY(!std::filesystem::exists(ran));
  }

  void SoundOutputFailuresShowTheErrorBox() {
    Program program;
    ui::TForm1& form1 = program.Form1;

    const std::filesystem::path unwritable = settings_->MakeUnwritable();
    const std::optional<QString> writeFailure = uitest::ErrorBoxDuring([&] { UseSoundOutput(form1, kCard, "OK"); });
    QCOMPARE(writeFailure, "Keyquill: " + QString::fromStdString("Unable to write to " + unwritable.string() + "."));

    // Broken only after the first half, which needs a working list to choose the card from.
    capture_->BreakConfig();
    bool opened = false;
    // Here the dialog must not appear at all. The timer looks every 10 ms for an open one, notes
    // it and rejects it, so a wrong result ends in a failed check instead of a dialog that waits
    // for ever. The error box is of another type and is left alone.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&opened] {
      if (auto* form4 = qobject_cast<ui::TForm4*>(QApplication::activeModalWidget())) {
        opened = true;
        form4->reject();
      }
    });
    watch.start(10);
    const std::optional<QString> listFailure = uitest::ErrorBoxDuring([&] { form1.SoundOutput1->trigger(); });
    QVERIFY(listFailure);
    // Only the beginning is compared, because the rest is the reason given for the failure.
    QVERIFY2(listFailure->startsWith("Keyquill: Sound outputs could not be listed: "), qPrintable(*listFailure));
    QVERIFY(!opened);
  }

  void SaveSuggestsANameFromTheTextAndCancelDoesNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("suggested");
    QTest::newRow("call sign") << "N0CALL" << "N0CALL.wav";
    QTest::newRow("spaces") << "CQ DE N0CALL" << "CQ_DE_N0CALL.wav";
    // Each run of characters other than letters and digits becomes one underscore, and runs at
    // either end are dropped. The double space and the slash thus give one underscore each, while
    // the leading spaces and the final " ?" disappear.
    QTest::newRow("a slash and runs of others") << "  vvv de  N0CALL/P ?" << "vvv_de_N0CALL_P.wav";
    // The same rule removes the dots and slashes in front, so the suggestion cannot point outside
    // the folder that the dialog shows.
    QTest::newRow("a way out of the folder") << "../../etc" << "etc.wav";
    // When the rule leaves nothing over, a fixed name is offered instead of a bare ".wav".
    QTest::newRow("no letter or digit") << "?. /" << "keyquill.wav";
    QTest::newRow("empty") << "" << "keyquill.wav";
  }
  void SaveSuggestsANameFromTheTextAndCancelDoesNothing() {
    QFETCH(QString, text);
    QFETCH(QString, suggested);
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText(text);
    QString offered;
    form1.SaveDialog1 = [&offered](const QString& name) {
      offered = name;
      // An empty path is how the dialog reports Cancel.
      return QString();
    };
    form1.SaveWAVEAs1->trigger();
    QCOMPARE(offered, suggested);
    // Neither the flag nor the image may be set, which shows that the path is asked for before
    // anything is built.
    QVERIFY(!ui::WaveReady);
    QVERIFY(!synthesis::WaveImage);
    QCOMPARE(form1.Label1->text(), "");
    QCOMPARE(PlayedInto(), QStringList());
    QCOMPARE(Entries(settings_->Folder()), QStringList());
  }

  // Save saves what the window shows, as the next Start would send it: a text changed since the last Start is built,
  // and that Start then plays the saved image without building again.
  void SavingAfterTheTextChangedSavesWhatIsShown() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");
    form1.Start->click();
    // Checks that Start played and also empties the capture, so the later check for silence covers
    // the save alone.
    QVERIFY(capture_->TakePlayed());
    const CycleState counting = CycleState::Of(form1);

    // An older, longer file of that name is replaced whole.
    const std::filesystem::path path = settings_->Folder() / "beacon.wav";
    // Twice the length of the longer "sos" image, so a save that only wrote over the beginning
    // would leave a tail of x. The unnamed stream closes at the end of the statement, before the
    // save begins.
    std::ofstream(path, std::ios::binary) << std::string(2 * WholeImage().size(), 'x');
    form1.Edit1->setText("e");
    QString offered;
    form1.SaveDialog1 = [&](const QString& name) {
      offered = name;
      return QString::fromStdString(path.string());
    };
    form1.SaveWAVEAs1->trigger();

    QCOMPARE(offered, "e.wav");
    const Bytes saved = ReadFile(path);
    QVERIFY(saved == testsupport::BuildWaveImage("e"));
    // No second file may remain beside the saved one, such as a helper file used while writing.
    QCOMPARE(Entries(settings_->Folder()), QStringList("beacon.wav"));
    QCOMPARE(PlayedInto(), QStringList());
    QCOMPARE(CycleState::Of(form1).timerOn, counting.timerOn);

    // Remembers the address of the image. Finding the same one after Start means that the saved
    // image was played and not an equal one built anew.
    const synthesis::MemoryImage* built = synthesis::WaveImage.get();
    form1.Start->click();
    QCOMPARE(synthesis::WaveImage.get(), built);
    // The capture returns an optional, and an empty one is unequal to any bytes, so silence fails
    // here too.
    QVERIFY(capture_->TakePlayed() == SamplesOf(saved));
  }

  void SavingBeforeStartBuildsOnceAndStartPlaysThatImage() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");
    const std::filesystem::path path = settings_->Folder() / "sos.wav";
    form1.SaveDialog1 = [&path](const QString&) { return QString::fromStdString(path.string()); };
    form1.SaveWAVEAs1->trigger();

    // Built as the first Start builds, from the Configure dialog's controls, and nothing else.
    const Bytes saved = ReadFile(path);
    // Building the expected image with default settings shows that the save used the same values
    // as an untouched Configure dialog.
    QVERIFY(saved == testsupport::BuildWaveImage("sos"));
    QVERIFY(ui::WaveReady);
    QCOMPARE(CycleState::Of(form1), (CycleState{false, "Pause", 0, "", 12, 12}));
    QCOMPARE(PlayedInto(), QStringList());

    const synthesis::MemoryImage* built = synthesis::WaveImage.get();
    form1.Start->click();
    QCOMPARE(synthesis::WaveImage.get(), built);
    QVERIFY(capture_->TakePlayed() == SamplesOf(saved));
  }

  // A pipe whose reader never came would hold the window for ever.
  void SavingIntoAPipeIsRefusedAndALinkStaysALink() {
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");

    const std::filesystem::path pipe = settings_->Folder() / "controller.fifo";
    QCOMPARE(mkfifo(pipe.c_str(), 0600), 0);
    const QString pipePath = QString::fromStdString(pipe.string());
    form1.SaveDialog1 = [&pipePath](const QString&) { return pipePath; };
    const std::optional<QString> shown = uitest::ErrorBoxDuring([&] { form1.SaveWAVEAs1->trigger(); });
    QCOMPARE(shown,
             "Keyquill: Unable to write to " + pipePath + ": it is a named pipe, not a file; only a file is written.");
    // The pipe must still be there after the refusal, neither deleted nor replaced by a regular
    // file of the same name.
    QVERIFY(std::filesystem::is_fifo(pipe));

    const std::filesystem::path link = settings_->Folder() / "current.wav";
    std::ofstream(settings_->Folder() / "sos.wav") << "an older file";
    // The target is relative, so it is resolved from the folder of the link and not from the
    // working directory.
    std::filesystem::create_symlink("sos.wav", link);
    form1.SaveDialog1 = [&link](const QString&) { return QString::fromStdString(link.string()); };
    form1.SaveWAVEAs1->trigger();
    QVERIFY(std::filesystem::is_symlink(link));
    // The older text behind the link is replaced by the image, while the link goes on pointing to
    // the same name.
    QVERIFY(ReadFile(settings_->Folder() / "sos.wav") == WholeImage());
  }

  void SavingKeepsALinkAModeAndAnyName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("linkTo");  // empty: no link
    QTest::addColumn<int>("mode");        // of an older file there; 0: none
    // The folder ids exists but the file in it does not, so saving through the link has to create
    // the target and leave the link in place.
    QTest::newRow("a dangling link") << "current.wav" << "ids/sos.wav" << 0;
    QTest::newRow("a private file") << "sos.wav" << "" << 0600;
    // Common Linux file systems allow no longer name, so a helper file named by adding to this one
    // could not be created.
    QTest::newRow("a name of 255 bytes") << QString(255, 'n') << "" << 0;
  }
  void SavingKeepsALinkAModeAndAnyName() {
    QFETCH(QString, name);
    QFETCH(QString, linkTo);
    QFETCH(int, mode);
    const std::filesystem::path folder = settings_->Folder() / "saved";
    std::filesystem::create_directories(folder / "ids");
    const std::filesystem::path path = folder / name.toStdString();
    // The place where the bytes should arrive: the target if there is a link, otherwise the chosen
    // path itself.
    const std::filesystem::path written = linkTo.isEmpty() ? path : folder / linkTo.toStdString();
    if (!linkTo.isEmpty()) std::filesystem::create_symlink(linkTo.toStdString(), path);
    if (mode != 0) {
      std::ofstream(path) << "an older file";
      // Set explicitly, because the mode of a newly created file depends on the umask of the
      // process.
      QCOMPARE(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");
    form1.SaveDialog1 = [&path](const QString&) { return QString::fromStdString(path.string()); };
    form1.SaveWAVEAs1->trigger();

    QVERIFY(ReadFile(written) == WholeImage());
    QCOMPARE(std::filesystem::is_symlink(path), !linkTo.isEmpty());
    struct stat status {};
    QCOMPARE(stat(written.c_str(), &status), 0);
    // The mask removes the file type, so 0100600 is compared as 0600. Rows without an older file
    // have no mode to keep and are skipped.
    if (mode != 0) QCOMPARE(static_cast<int>(status.st_mode & 07777), mode);
    // A name that begins with a dot would be a hidden helper file left over from the save.
    for (const QString& entry : Entries(folder)) QVERIFY2(!entry.startsWith('.'), qPrintable(entry));
  }

  void AFailedSaveShowsTheErrorAndLeavesNoFile_data() {
    QTest::addColumn<QString>("inside");
    QTest::addColumn<int>("reason");  // the system's words for it, "Not a directory" in English
    // The path goes through a regular file as if it were a folder, which the system reports
    // differently from a folder that does not exist.
    QTest::newRow("a regular file") << "blocker" << ENOTDIR;
    QTest::newRow("a missing folder") << "missing" << ENOENT;
  }
  void AFailedSaveShowsTheErrorAndLeavesNoFile() {
    QFETCH(QString, inside);
    QFETCH(int, reason);
    // Made for both rows, so the list of entries at the end is the same for each.
    std::ofstream(settings_->Folder() / "blocker") << "a file, not a folder\n";
    const QString path = QString::fromStdString((settings_->Folder() / inside.toStdString() / "sos.wav").string());
    Program program;
    ui::TForm1& form1 = program.Form1;
    form1.Edit1->setText("sos");
    form1.SaveDialog1 = [&path](const QString&) { return path; };

    const std::optional<QString> shown = uitest::ErrorBoxDuring([&] { form1.SaveWAVEAs1->trigger(); });
    QCOMPARE(shown, "Keyquill: Unable to write to " + path + ": " + qt_error_string(reason) + ".");
    // Only the blocker may remain: the failed save must leave no partial file and must not create
    // the missing folder either.
    QCOMPARE(Entries(settings_->Folder()), QStringList("blocker"));
  }
};

KEYQUILL_UI_TEST_MAIN(FileMenuTest)
#include "FileMenuTest.moc"
