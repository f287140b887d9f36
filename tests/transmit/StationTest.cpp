// The station's settings: read from a real INI file, written back, and checked before they reach Hamlib.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/IniFile.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/Station.h"
#include "transmit/TransmitError.h"

namespace {

using transmit::PttSettings;
using transmit::PttType;

class Station : public testing::Test {
 protected:
  settings::IniFile File(const std::string& content) {
    std::ofstream(path_) << content;
    return settings::IniFile(path_);
  }

  testsupport::TemporaryFolder folder_;
  const std::filesystem::path path_ = folder_.Path() / "keyquill.ini";
};

TEST_F(Station, ReadsTheKeysInRangeAndPttOffWhereTheyAreMissing) {
  struct Case {
    std::string content;
    std::string device;
    PttSettings ptt;
  };
  const Case cases[] = {
      {"", "default", {}},
      {"[Keyquill]\nTone=700\n", "default", {}},
      {"[Keyquill]\nDevice=radio\nPttType=rts\nPttPort=/dev/ttyUSB0\n", "radio",
       {.type = PttType::Rts, .pttPort = "/dev/ttyUSB0"}},
      {"[Keyquill]\nPttType=RIG\nRigModel=2\nRigPort=localhost:4532\nSerialSpeed=9600\nPttLead=50\nPttTail=0\n",
       "default",
       {.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:4532", .serialSpeed = 9600, .lead_ms = 50,
        .tail_ms = 0}},
      {"[Keyquill]\nPttType=CM108\nRigModel=-4\nSerialSpeed=-1\nPttLead=99999\nPttTail=-5\n", "default",
       {.type = PttType::Cm108, .lead_ms = 2000, .tail_ms = 0}},
  };
  for (const Case& c : cases) {
    const transmit::Station station = transmit::ReadStation(File(c.content));
    EXPECT_EQ(station.device, c.device) << c.content;
    EXPECT_EQ(station.ptt, c.ptt) << c.content;
  }
}

TEST_F(Station, AnUnknownPttTypeIsAnErrorNamingTheSettingAndTheFile) {
  try {
    transmit::ReadStation(File("[Keyquill]\nPttType=VOX\n"));
    FAIL() << "read as if it were a type";
  } catch (const transmit::TransmitError& error) {
    EXPECT_NE(std::string(error.what()).find("PttType"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
  }
}

TEST_F(Station, WritesWhatItReadsBackKeepingTheOtherKeys) {
  settings::IniFile ini = File("[Keyquill]\nTone=700\nDevice=radio\n");
  for (PttType type : {PttType::None, PttType::Rig, PttType::Rts, PttType::Dtr, PttType::Cm108, PttType::Gpio,
                       PttType::GpioN, PttType::Parallel}) {
    const PttSettings written{.type = type, .rigModel = 1035, .rigPort = "/dev/ttyUSB1", .serialSpeed = 38400,
                              .pttPort = "/dev/hidraw0", .lead_ms = 120, .tail_ms = 80};
    transmit::WritePttSettings(ini, written);
    EXPECT_EQ(transmit::ReadStation(ini).ptt, written) << transmit::PttTypeName(type);
    EXPECT_EQ(transmit::ParsePttType(transmit::PttTypeName(type)), type);
  }
  EXPECT_EQ(ini.ReadInteger("Keyquill", "Tone", 0), 700);
  EXPECT_EQ(transmit::ReadStation(ini).device, "radio");
}

// Ports reach Hamlib, which opens and writes to whatever it is given: only a device path, host:port for the rig,
// or a pin number for GPIO pass.
TEST_F(Station, ChecksTheSettingsBeforeTheyReachHamlib) {
  struct Case {
    PttSettings ptt;
    bool accepted;
  };
  const Case cases[] = {
      {{}, true},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "127.0.0.1:4532"}, true},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "rig.local:4532"}, true},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "[::1]:4532"}, true},
      {{.type = PttType::Rig, .rigModel = 1035, .rigPort = "/dev/ttyUSB0", .serialSpeed = 4800}, true},
      {{.type = PttType::Rts, .pttPort = "/dev/serial/by-id/usb-FTDI-if00-port0"}, true},
      {{.type = PttType::Gpio, .pttPort = "17"}, true},
      {{.type = PttType::Rig}, false},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost"}, false},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:0"}, false},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "localhost:70000"}, false},
      {{.type = PttType::Rig, .rigModel = 2, .rigPort = "|rigctld:4532"}, false},
      {{.type = PttType::Rts, .pttPort = "ttyUSB0"}, false},
      {{.type = PttType::Rts, .pttPort = "/dev/tty USB0"}, false},
      {{.type = PttType::Cm108, .pttPort = "17"}, false},
      {{.type = PttType::Gpio, .pttPort = "/sys/class/gpio/export"}, false},
      {{.type = PttType::Rts, .lead_ms = 2001}, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(transmit::PttTypeName(c.ptt.type)) + " " + c.ptt.rigPort + " " + c.ptt.pttPort;
    if (c.accepted) {
      EXPECT_NO_THROW(transmit::CheckPttSettings(c.ptt)) << what;
    } else {
      EXPECT_THROW(transmit::CheckPttSettings(c.ptt), transmit::TransmitError) << what;
    }
  }
}

}  // namespace
