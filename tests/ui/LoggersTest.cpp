// Keying for loggers in the window: the Transmitter dialog's choice stored and read back, bad addresses refused, and
// the main window answering and keying a logger's text through its own transmitter (the sound played into a file
// through ALSA, or heard through the test run's PulseAudio server where Stop must cut it off), binding nothing while
// the choice is off, and going on without listening where the port is taken.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "CycleTest.h"
#include "UiTest.h"
#include "remote/Listener.h"
#include "remote/Loggers.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "tests/support/KeyingDecoder.h"
#include "tests/support/SinkRecorder.h"
#include "tests/support/UdpClient.h"
#include "ui/Unit5.h"

using uitest::Program;

namespace {

using namespace std::chrono_literals;

constexpr int kLongEnough_ms = 20000;

// Runs `act` in the Transmitter dialog opened from the window's menu.
void UseTransmitter(ui::TForm1& form1, const std::function<void(ui::TForm5&)>& act) {
  uitest::WhenOpen<ui::TForm5>(act);
  form1.Transmitter1->trigger();
}

void UseTransmitter(const std::function<void(ui::TForm5&)>& act) {
  Program program;
  UseTransmitter(program.Form1, act);
}

remote::ListenChoice Stored() { return remote::ReadListenChoice(settings::IniFile(settings::SettingsPath())); }

// Whether the port on 127.0.0.1 can be bound, as it cannot while the window listens on it.
bool PortFree(std::uint16_t port) {
  try {
    remote::Listener probe({"127.0.0.1", port});
    return true;
  } catch (const remote::ListenError&) {
    return false;
  }
}

std::string Contents(const std::filesystem::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

class LoggersTest : public QObject {
  Q_OBJECT

  std::optional<uitest::TemporarySettings> settings_;

  std::string Listening(bool on, std::uint16_t port) const {
    return std::string("[Keyquill]\nSpeed=60\nLog=log.csv\nListen=") + (on ? "1" : "0") +
           "\nListenAddress=127.0.0.1:" + std::to_string(port) + "\n";
  }

 private slots:
  void init() { settings_.emplace(); }
  void cleanup() { settings_.reset(); }

  void OffByDefaultOnTheLoopbackAddress() {
    bool checked = true;
    QString address;
    bool fieldEnabled = true;
    bool warned = true;
    UseTransmitter([&](ui::TForm5& form5) {
      checked = form5.Listen->isChecked();
      address = form5.ListenAddress->text();
      fieldEnabled = form5.ListenAddress->isEnabled();
      warned = form5.ListenWarning->isVisibleTo(&form5);
      form5.Cancel->click();
    });
    QVERIFY(!checked);
    QCOMPARE(address, "127.0.0.1:6789");
    QVERIFY(!fieldEnabled);
    QVERIFY(!warned);
    QCOMPARE(settings_->Read(), "");
  }

  // OK stores the choice with the address as it is listened on, the other settings kept; the dialog reads it back.
  // An address that lets the network key is warned of while it is typed.
  void OKStoresTheChoiceAndTheDialogReadsItBack_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("warned");
    QTest::newRow("a port alone, on 127.0.0.1") << true << "6790" << "127.0.0.1:6790" << false;
    QTest::newRow("IPv6 loopback") << true << "[::1]:6789" << "[::1]:6789" << false;
    QTest::newRow("every IPv4 address") << true << " 0.0.0.0:6789 " << "0.0.0.0:6789" << true;
    QTest::newRow("off, the address kept") << false << "192.168.1.5:7000" << "192.168.1.5:7000" << false;
  }
  void OKStoresTheChoiceAndTheDialogReadsItBack() {
    QFETCH(bool, on);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, warned);
    settings_->Write("[Keyquill]\nTone=700\n");
    bool warningShown = !warned;
    UseTransmitter([&](ui::TForm5& form5) {
      form5.Pages->setCurrentIndex(3);
      form5.Listen->setChecked(on);
      form5.ListenAddress->setText(typed);
      warningShown = form5.ListenWarning->isVisibleTo(&form5);
      form5.OK->click();
    });
    QCOMPARE(warningShown, warned);
    QCOMPARE(Stored(), (remote::ListenChoice{on, remote::ParseEndpoint(stored.toStdString())}));
    const std::string file = settings_->Read();
    QVERIFY2(file.starts_with("[Keyquill]\nTone=700\n"), file.c_str());
    QVERIFY2(file.find("ListenAddress=" + stored.toStdString() + "\n") != std::string::npos, file.c_str());

    bool reopenedOn = !on;
    QString reopened;
    UseTransmitter([&](ui::TForm5& form5) {
      reopenedOn = form5.Listen->isChecked();
      reopened = form5.ListenAddress->text();
      form5.Cancel->click();
    });
    QCOMPARE(reopenedOn, on);
    QCOMPARE(reopened, stored);
    QCOMPARE(settings_->Read(), file);
  }

  // An address that is no [ADDRESS:]PORT is refused, whether or not it is listened on, naming the text and what to
  // give; nothing is stored and the dialog stays open.
  void OKRefusesAnAddressThatDoesNotParse_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("said");
    QTest::newRow("a port out of range") << true << "127.0.0.1:70000"
                                         << "\"127.0.0.1:70000\" is not [ADDRESS:]PORT: the port is a number from 1 "
                                            "to 65535 (loggers use 6789)";
    QTest::newRow("port 0") << true << "0" << "\"0\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535";
    QTest::newRow("a name, not a number") << false << "localhost:6789"
                                          << "\"localhost:6789\" is not [ADDRESS:]PORT: \"localhost\" is not a "
                                             "numeric address";
    QTest::newRow("IPv6 without brackets") << true << "::1:6789"
                                           << "\"::1:6789\" is not [ADDRESS:]PORT: write an IPv6 address in brackets";
    QTest::newRow("empty") << true << "" << "\"\" is not [ADDRESS:]PORT";
  }
  void OKRefusesAnAddressThatDoesNotParse() {
    QFETCH(bool, on);
    QFETCH(QString, typed);
    QFETCH(QString, said);
    settings_->Write("[Keyquill]\nLastText=N0CALL\n");
    std::optional<QString> shown;
    bool openAfter = false;
    UseTransmitter([&](ui::TForm5& form5) {
      form5.Listen->setChecked(on);
      form5.ListenAddress->setText(typed);
      shown = uitest::ErrorBoxDuring([&form5] { form5.OK->click(); });
      openAfter = form5.isVisible();
      form5.Cancel->click();
    });
    QVERIFY(shown);
    QVERIFY2(shown->startsWith("Keyquill: Listen for loggers: " + said), qPrintable(*shown));
    QVERIFY(openAfter);
    QCOMPARE(settings_->Read(), "[Keyquill]\nLastText=N0CALL\n");
  }

  // With the choice on, a logger's text is keyed through the window's transmitter at the window's Speed, answered
  // once its last element has been sent, logged as the beacon logs it, and the status bar says when.
  void KeysALoggersTextAndAnswersIt() {
    cycletest::PlaybackCapture capture;
    const std::uint16_t port = testsupport::FreeUdpPort();
    settings_->Write(Listening(true, port));
    Program program;
    QTRY_COMPARE_WITH_TIMEOUT(program.Form1.LoggersNote1->text(), QString("loggers"), kLongEnough_ms);
    QVERIFY(program.Form1.LoggersNote1->isVisibleTo(&program.Form1));
    QCOMPARE(program.Form1.LoggersNote1->toolTip(), "Listening for loggers on 127.0.0.1:" + QString::number(port));
    QVERIFY(!PortFree(port));

    const testsupport::UdpClient logger;
    QVERIFY(logger.SendTo("127.0.0.1", port, "test^"));
    QCOMPARE(logger.Receive(10s), std::optional<std::string>("test\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(program.Form1.LoggersNote1->text().startsWith("logger "), kLongEnough_ms);
    QVERIFY2(program.Form1.LoggersNote1->toolTip().contains("a logger keyed last at "),
             qPrintable(program.Form1.LoggersNote1->toolTip()));

    const std::optional<cycletest::Bytes> played = capture.TakePlayed();
    QVERIFY(played);
    const std::vector<std::int16_t> samples = testsupport::SamplesFromBytes(*played);
    QCOMPARE(testsupport::DecodeMorse(testsupport::FindKeyingRuns(samples), testsupport::FramesOf(60)),
             std::string("TEST"));
    const std::string log = Contents(settings_->Folder() / "log.csv");
    QVERIFY2(log.find(",test,") != std::string::npos, log.c_str());
    QVERIFY2(log.find(",sent,from logger 127.0.0.1:") != std::string::npos, log.c_str());
  }

  // Stop takes the transmitter off the air whatever keys it: a logger's text is cut off, answered as an abort is,
  // and logged as stopped.
  void StopCutsOffALoggersText() {
    QVERIFY2(std::getenv("PULSE_SERVER") != nullptr,
             "run this through ctest: its pulseaudio fixture starts the test server and sets PULSE_SERVER");
    const std::uint16_t port = testsupport::FreeUdpPort();
    settings_->Write(Listening(true, port));
    Program program;
    QTRY_COMPARE_WITH_TIMEOUT(program.Form1.LoggersNote1->text(), QString("loggers"), kLongEnough_ms);

    testsupport::SinkRecorder recorder(settings_->Folder() / "sink.raw");
    const testsupport::UdpClient logger;
    QVERIFY(logger.SendTo("127.0.0.1", port, "paris paris paris^"));  // 9 s at the window's Speed
    QTest::qWait(1500);
    program.Form1.Stop->click();
    QCOMPARE(logger.Receive(5s), std::optional<std::string>("break\r\n"));
    const std::vector<std::int16_t> samples = recorder.Stop();
    const std::string heard =
        testsupport::DecodeMorse(testsupport::FindKeyingRuns(samples), testsupport::FramesOf(60));
    QVERIFY2(heard.starts_with("P") && heard.size() < std::string("PARIS PARIS").size(), heard.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(Contents(settings_->Folder() / "log.csv").find(",stopped,from logger 127.0.0.1:") !=
                                 std::string::npos,
                             kLongEnough_ms);
  }

  // Off, nothing is bound; turned on in the dialog, the window listens from its OK on; off again, it lets go.
  void ListensOnlyWhileTheChoiceIsOn() {
    const std::uint16_t port = testsupport::FreeUdpPort();
    settings_->Write(Listening(false, port));
    Program program;
    QTest::qWait(200);  // the events in which the window would have bound
    QVERIFY(PortFree(port));
    QVERIFY(!program.Form1.LoggersNote1->isVisibleTo(&program.Form1));

    UseTransmitter(program.Form1, [](ui::TForm5& form5) {
      form5.Listen->setChecked(true);
      form5.OK->click();
    });
    QVERIFY(!PortFree(port));
    QCOMPARE(program.Form1.LoggersNote1->text(), "loggers");

    UseTransmitter(program.Form1, [](ui::TForm5& form5) {
      form5.Listen->setChecked(false);
      form5.OK->click();
    });
    QVERIFY(PortFree(port));
    QVERIFY(!program.Form1.LoggersNote1->isVisibleTo(&program.Form1));
  }

  // A port another program holds is said on the status line, and the window goes on without listening; once the
  // port is free, the dialog's OK has it listen.
  void APortInUseIsSaidAndTheWindowGoesOn() {
    const std::uint16_t port = testsupport::FreeUdpPort();
    settings_->Write(Listening(true, port));
    std::optional<remote::Listener> other(std::in_place, remote::Endpoint{"127.0.0.1", port});
    Program program;
    const QString said = "Cannot listen on 127.0.0.1:" + QString::number(port) + ": another program uses the port";
    QTRY_VERIFY_WITH_TIMEOUT(cycletest::StatusLine(program.Form1).startsWith(said), kLongEnough_ms);
    QCOMPARE(program.Form1.LoggersNote1->text(), "no loggers");
    QVERIFY(program.Form1.LoggersNote1->toolTip().startsWith(said));

    other.reset();
    UseTransmitter(program.Form1, [](ui::TForm5& form5) { form5.OK->click(); });
    QCOMPARE(program.Form1.LoggersNote1->text(), "loggers");
    QVERIFY(!PortFree(port));
  }
};

KEYQUILL_UI_TEST_MAIN(LoggersTest)
#include "LoggersTest.moc"
