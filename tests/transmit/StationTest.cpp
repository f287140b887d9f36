// The station's settings: read from a real INI file, written back, and checked before they reach Hamlib.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/ReplaceCounter.h"
#include "tests/support/SettingsFileTest.h"
#include "transmit/Station.h"
#include "transmit/TransmitError.h"

namespace {

using transmit::PttSettings;
using transmit::PttType;

using Station = testsupport::SettingsFileTest;

// Missing keys give defaults without a warning, whereas a present but unusable lead or tail is
// replaced and reported. The station is still returned in both cases.
TEST_F(Station, ReadsTheKeysAndPttOffWhereTheyAreMissingNamingWhatWasPulledIntoRange) {
  struct Case {
    std::string content;
    std::string device;
    PttSettings ptt;
    // Texts expected in the warnings; empty where the content should be read without any.
    std::vector<std::string> warnings_say = {};
  };
  // "rts" and "RIG" are both accepted, so the case of a type does not matter. A lead of 99999
  // becomes 2000 and a tail of -5 becomes 0, the nearest ends of the range. "1e3" has no nearest
  // end: it is not read as 1000 but replaced by the default lead, 300. A tail of 0 that was
  // written in the file is a valid value and is kept without a warning.
  const Case cases[] = {
      {"", "default", {}},
      {"[Keyquill]\nTone=700\n", "default", {}},
      {"[Keyquill]\nDevice=radio\nPttType=rts\nPttPort=/dev/ttyUSB0\n", "radio",
       {.type = PttType::Rts, .pttPort = "/dev/ttyUSB0"}},
      {"[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=localhost:4532\nSerialSpeed=9600\nPttLead=50\nPttTail=0\n",
       "default",
       {.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:4532", .serialSpeed = 9600, .lead_ms = 50,
        .tail_ms = 0}},
      {"[Keyquill]\nPttType=CM108\nPttLead=99999\nPttTail=-5\n", "default",
       {.type = PttType::Cm108, .lead_ms = 2000, .tail_ms = 0},
       {"PttLead setting \"99999\"", "out of range (0 to 2000 milliseconds); 2000 is used",
        "PttTail setting \"-5\"", "0 is used"}},
      {"[Keyquill]\nPttLead=1e3\n", "default", {}, {"PttLead setting \"1e3\"", "not a whole number", "300"}},
  };
  for (const Case& c : cases) {
    const transmit::StationReading reading = transmit::ReadStation(File(c.content));
    EXPECT_EQ(reading.station.device, c.device) << c.content;
    // Whole settings are compared, so a case also expects the fields its content leaves out to
    // keep their defaults.
    EXPECT_EQ(reading.station.ptt, c.ptt) << c.content;
    ExpectWarnings(reading.warnings, c.warnings_say, c.content);
  }
}

// Values that cannot be pulled into a range are refused, naming the key, the value and the file.
TEST_F(Station, ARigModelOrSerialSpeedThatIsNoNumberIsRefusedByName) {
  // -3 and -1 are whole numbers, yet they are refused like words: a negative model or speed is not
  // raised to 0 the way a negative PttTail is.
  for (const std::string content : {"RigModel=abc", "RigModel=-3", "SerialSpeed=fast", "SerialSpeed=-1"}) {
    try {
      transmit::ReadStation(File("[Keyquill]\nPttType=RIG\n" + content + "\n"));
      ADD_FAILURE() << content << " was read";
    } catch (const transmit::TransmitError& error) {
      const std::string what = error.what();
      // Splits the case at its equals sign, so "RigModel=abc" must be reported as: RigModel
      // setting "abc".
      const std::string key = content.substr(0, content.find('='));
      const std::string value = content.substr(content.find('=') + 1);
      EXPECT_NE(what.find(key + " setting \"" + value + "\""), std::string::npos) << what;
      EXPECT_NE(what.find(path_.string()), std::string::npos) << what;
    }
  }
}

// A missing PttType means PTT off, but an unrecognised one must throw. Falling back to off would
// send without keying the rig, and the user would not learn why.
TEST_F(Station, AnUnknownPttTypeIsAnErrorNamingTheSettingAndTheFile) {
  try {
    transmit::ReadStation(File("[Keyquill]\nPttType=VOX\n"));
    FAIL() << "read as if it were a type";
  } catch (const transmit::TransmitError& error) {
    EXPECT_NE(std::string(error.what()).find("PttType"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
}

// The key: SOUND where KeyType is missing, a serial port's line where it names one with its port, the rig's keyer
// with a rig model; a type that is none of them, a line with no device to key, or the rig's keyer with no rig, is
// refused naming the setting and the file.
TEST_F(Station, ReadsTheKeyTypeAndRefusesOneThatCannotKey) {
  EXPECT_EQ(transmit::ReadStation(File("[Keyquill]\n")).station.key, transmit::KeySettings{});
  EXPECT_EQ(transmit::ReadStation(File("[Keyquill]\nKeyType=dtr\nKeyPort=/dev/ttyUSB0\n")).station.key,
            (transmit::KeySettings{.type = transmit::KeyType::Dtr, .port = "/dev/ttyUSB0"}));
  const transmit::Station rig = transmit::ReadStation(File("[Keyquill]\nKeyType=RIG\nRigModel=2\n")).station;
  EXPECT_EQ(rig.key.type, transmit::KeyType::Rig);
  EXPECT_EQ(rig.ptt.rigModel, 2);
  for (const std::string content :
       {"KeyType=PADDLE", "KeyType=RTS", "KeyType=RTS\nKeyPort=ttyUSB0", "KeyType=RIG\nKeyPort=/dev/ttyUSB0"}) {
    try {
      transmit::ReadStation(File("[Keyquill]\n" + content + "\n"));
      ADD_FAILURE() << content << " was read";
    } catch (const transmit::TransmitError& error) {
      const std::string what = error.what();
      EXPECT_TRUE(what.find("KeyType") != std::string::npos || what.find("KeyPort") != std::string::npos ||
                  what.find("RigModel") != std::string::npos)
          << what;
      EXPECT_NE(what.find(path_.string()), std::string::npos) << what;
    }
  }
}

TEST_F(Station, WritesWhatItReadsBackKeepingTheOtherKeys) {
  settings::IniFile ini = File("[Keyquill]\nTone=700\nDevice=radio\n");
  for (PttType type : {PttType::None, PttType::Rig, PttType::Rts, PttType::Dtr, PttType::Cm108, PttType::Gpio,
                       PttType::GpioN, PttType::Parallel}) {
    const PttSettings written{.type = type, .rigModel = 1035, .rigPort = "/dev/ttyUSB1", .serialSpeed = 38400,
                              .pttPort = "/dev/hidraw0", .lead_ms = 120, .tail_ms = 80};
    transmit::WritePttSettings(ini, written);
    EXPECT_EQ(transmit::ReadStation(ini).station.ptt, written) << transmit::PttTypeName(type);
    EXPECT_EQ(transmit::ParsePttType(transmit::PttTypeName(type)), type);
  }
  for (const transmit::KeySettings& key : {transmit::KeySettings{.type = transmit::KeyType::Rts,
                                                                  .port = "/dev/ttyUSB2", .sidetone = true},
                                           transmit::KeySettings{.type = transmit::KeyType::Sound,
                                                                  .port = "/dev/ttyUSB2"}}) {
    transmit::WriteKeySettings(ini, key);
    EXPECT_EQ(transmit::ReadStation(ini).station.key, key) << transmit::KeyTypeName(key.type);
  }
  const transmit::BusyInputSettings busy{.type = transmit::DcdType::Pipe, .port = "/run/squelch"};
  transmit::WriteBusyInput(ini, busy);
  EXPECT_EQ(transmit::ReadStation(ini).station.busy, busy);
  EXPECT_EQ(ini.ReadInteger("Keyquill", "Tone", 0), 700);
  EXPECT_EQ(transmit::ReadStation(ini).station.device, "radio");
}

// The seven PTT keys are one replace of the settings file: a writer killed at any moment leaves the old station or
// the new one, never a new PTT type with the old port. (Written a key at a time, a kill between two of the seven
// replaces would leave a mix.)
TEST_F(Station, AWriterKilledAtAnyMomentLeavesTheOldStationOrTheNew) {
  const PttSettings serial{.type = PttType::Rts, .rigModel = 0, .rigPort = "", .serialSpeed = 0,
                           .pttPort = "/dev/ttyUSB0", .lead_ms = 100, .tail_ms = 150};
  const PttSettings cat{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:4532", .serialSpeed = 9600,
                        .pttPort = "", .lead_ms = 300, .tail_ms = 350};
  settings::IniFile ini = File("[Keyquill]\nLastText=N0CALL\n");
  testsupport::ReplaceCounter replaces(path_);
  transmit::WritePttSettings(ini, serial);
  EXPECT_EQ(replaces.Count(), 1);

  std::mt19937 random(25);
  int serialFound = 0;
  int catFound = 0;
  for (int round = 0; round < 40; ++round) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t writer = fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) {
      // The other station, then the first again, and so on, until killed.
      settings::IniFile own(path_);
      for (int i = 0;; ++i) transmit::WritePttSettings(own, i % 2 == 0 ? cat : serial);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    kill(writer, SIGKILL);
    ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
    const PttSettings found = transmit::ReadStation(settings::IniFile(path_)).station.ptt;
    EXPECT_TRUE(found == serial || found == cat) << "round " << round << ": " << testsupport::ReadFile(path_);
    if (found == serial) ++serialFound;
    if (found == cat) ++catFound;
  }
  // Killed now early, now late, in the middle of the writing.
  EXPECT_GT(serialFound, 0);
  EXPECT_GT(catFound, 0);
  EXPECT_EQ(ini.ReadString("Keyquill", "LastText", ""), "N0CALL");
}

// Only the fields that the PTT type uses are checked, locked and passed on; the others stay as they are stored.
TEST_F(Station, OnlyTheFieldsTheTypeUsesCount) {
  const PttSettings stored{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:4532", .serialSpeed = 9600,
                           .pttPort = "ttyUSB0; reboot", .lead_ms = 100, .tail_ms = 150};
  const auto as = [&stored](PttType type) {
    PttSettings ptt = stored;
    ptt.type = type;
    return ptt;
  };
  EXPECT_EQ(transmit::PttInUse(stored), (PttSettings{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:4532",
                                                      .serialSpeed = 9600, .pttPort = "", .lead_ms = 100,
                                                      .tail_ms = 150}));
  EXPECT_NO_THROW(transmit::CheckPttSettings(stored, settings::Origin::Dialog()));
  EXPECT_EQ(transmit::KeyedPorts(stored), std::vector<std::string>{"localhost:4532"});

  // A line keyed: no rig, and the PTT port, which is checked.
  PttSettings dtr = as(PttType::Dtr);
  dtr.pttPort = "/dev/ttyUSB0";
  dtr.rigPort = "|not a port";
  EXPECT_EQ(transmit::PttInUse(dtr), (PttSettings{.type = PttType::Dtr, .rigModel = 0, .rigPort = "",
                                                   .serialSpeed = 0, .pttPort = "/dev/ttyUSB0", .lead_ms = 100,
                                                   .tail_ms = 150}));
  EXPECT_NO_THROW(transmit::CheckPttSettings(dtr, settings::Origin::Dialog()));
  EXPECT_EQ(transmit::KeyedPorts(dtr), std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_THROW(transmit::CheckPttSettings(as(PttType::Cm108), settings::Origin::Dialog()), transmit::TransmitError);

  // RTS and DTR without a PTT port key the rig port's line, which is named as it was given.
  PttSettings rts = as(PttType::Rts);
  rts.pttPort = "";
  rts.rigPort = "/dev/ttyS1";
  EXPECT_EQ(transmit::PttInUse(rts).pttPort, "/dev/ttyS1");
  EXPECT_EQ(transmit::PttInUse(rts).rigPort, "");
  EXPECT_EQ(transmit::KeyedPorts(rts), std::vector<std::string>{"/dev/ttyS1"});
  rts.rigPort = "localhost:4532";
  try {
    transmit::CheckPttSettings(rts, settings::Origin::CommandLine());
    ADD_FAILURE() << "a host:port keyed by RTS";
  } catch (const transmit::TransmitError& error) {
    EXPECT_STREQ(error.what(), "--rig-file \"localhost:4532\" is not a device path");
  }

  // Nothing for NONE.
  EXPECT_EQ(transmit::PttInUse(as(PttType::None)), PttSettings{});
  EXPECT_EQ(transmit::KeyedPorts(as(PttType::None)), std::vector<std::string>{});
}

// Ports reach Hamlib, which opens and writes to whatever it is given: only a device path, host:port for the rig,
// or a pin number for GPIO pass; and every type that keys a port has one, as Hamlib would otherwise take a default
// port nobody chose. A refusal names the value as it was given.
TEST_F(Station, ChecksTheSettingsBeforeTheyReachHamlib) {
  struct Case {
    PttSettings ptt;
    std::string refusal_says = {};  // accepted when empty
  };
  // Dtr passes without a pttPort because rigPort names a serial device, while Rts with neither is
  // refused. Network ports 0 and 70000 fall outside 1 to 65535. A Rig without a model, or with -3,
  // has no port either, yet the refusal expected is the one about the model. The pin 99999999999
  // is all digits but too large for a 32-bit integer and must be refused, not wrapped. A lead of
  // 2001 and a tail of -1 lie one step beyond the range; here they are refused, where ReadStation
  // would adjust them.
  const Case cases[] = {
      {{}},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "127.0.0.1:4532"}},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "rig.local:4532"}},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "[::1]:4532"}},
      {{.type = PttType::Rig, .rigModel = 1035, .rigPort = "/dev/ttyUSB0", .serialSpeed = 4800}},
      {{.type = PttType::Rts, .pttPort = "/dev/serial/by-id/usb-FTDI-if00-port0"}},
      {{.type = PttType::Dtr, .rigModel = 1035, .rigPort = "/dev/ttyUSB0"}},
      {{.type = PttType::Gpio, .pttPort = "17"}},
      {{.type = PttType::Rig}, "--model"},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost"}, "--rig-file \"localhost\""},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:0"}, "localhost:0"},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:70000"}, "localhost:70000"},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "|rigctld:4532"}, "|rigctld:4532"},
      {{.type = PttType::Rig, .rigModel = -3}, "--model \"-3\""},
      {{.type = PttType::Rts}, "--ptt-file"},
      {{.type = PttType::Rts, .pttPort = "ttyUSB0"}, "--ptt-file \"ttyUSB0\""},
      {{.type = PttType::Rts, .pttPort = "/dev/tty USB0"}, "/dev/tty USB0"},
      {{.type = PttType::Cm108}, "--ptt-file"},
      {{.type = PttType::Cm108, .pttPort = "17"}, "\"17\" is not a device path"},
      {{.type = PttType::Parallel}, "--ptt-file"},
      {{.type = PttType::Gpio}, "--ptt-file"},
      {{.type = PttType::Gpio, .pttPort = "/sys/class/gpio/export"}, "not a GPIO pin number"},
      {{.type = PttType::GpioN, .pttPort = "99999999999"}, "\"99999999999\" is not a GPIO pin number"},
      {{.type = PttType::Rts, .pttPort = "/dev/ttyS1", .lead_ms = 2001}, "--ptt-lead \"2001\" is out of range"},
      {{.type = PttType::Rts, .pttPort = "/dev/ttyS1", .tail_ms = -1}, "--ptt-tail \"-1\" is out of range"},
  };
  for (const Case& c : cases) {
    // Labels a failure with the type and both ports, since many cases share a type.
    const std::string what = std::string(transmit::PttTypeName(c.ptt.type)) + " " + c.ptt.rigPort + " " + c.ptt.pttPort;
    try {
      transmit::CheckPttSettings(c.ptt, settings::Origin::CommandLine());
      // Getting here means nothing was thrown, which is right only for a case that expects no
      // refusal.
      EXPECT_EQ(c.refusal_says, "") << what << ": accepted";
    } catch (const transmit::TransmitError& error) {
      // Needed beside the search below: find with an empty string matches at position 0, so an
      // accepted case that was wrongly refused would otherwise pass.
      EXPECT_NE(c.refusal_says, "") << what << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.refusal_says), std::string::npos) << what << ": " << error.what();
    }
  }
}

// The same value is named as each source spells it.
TEST_F(Station, ARefusalNamesTheValueAsItsSourceSpellsIt) {
  // "nowhere" is neither a device path nor host:port, so every origin leads to the same refusal
  // and only the naming differs.
  const PttSettings ptt{.type = PttType::Rig, .rigModel = 2, .rigPort = "nowhere"};
  // The command line names its option, the dialog its label, and the file both its key and its
  // path, so the user can find the value where it was entered.
  const std::pair<settings::Origin, std::string> origins[] = {
      {settings::Origin::CommandLine(), "--rig-file \"nowhere\""},
      {settings::Origin::Dialog(), "The rig port \"nowhere\""},
      {settings::Origin::File(path_), "The RigPort setting \"nowhere\" in " + path_.string()},
  };
  for (const auto& [origin, name] : origins) {
    try {
      transmit::CheckPttSettings(ptt, origin);
      ADD_FAILURE() << name;
    } catch (const transmit::TransmitError& error) {
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
}

}  // namespace
