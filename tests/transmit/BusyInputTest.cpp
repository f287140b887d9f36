// The busy input: its settings as the file and the command line give them, and the named pipe that another program
// writes, through a real FIFO whose writers come and go.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/SettingsFileTest.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/BusyInput.h"
#include "transmit/Station.h"
#include "transmit/TransmitError.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transmit::BusyInputSettings;
using transmit::ChannelState;
using transmit::DcdType;

constexpr auto kLongEnough = 10s;  // for what takes a moment, on a busy machine

using BusySettings = testsupport::SettingsFileTest;

TEST_F(BusySettings, AreReadFromTheFileNoneWhereMissingAndAnUnknownTypeIsRefusedByName) {
  EXPECT_EQ(transmit::ReadBusyInput(File("[Keyquill]\nTone=700\n")), BusyInputSettings{});
  EXPECT_EQ(transmit::ReadBusyInput(File("[Keyquill]\nDcdType=cd\nDcdPort=/dev/ttyUSB0\n")),
            (BusyInputSettings{DcdType::Cd, "/dev/ttyUSB0"}));
  EXPECT_EQ(transmit::ReadBusyInput(File("[Keyquill]\nDcdType=PIPE\nDcdPort=/run/squelch\n")),
            (BusyInputSettings{DcdType::Pipe, "/run/squelch"}));
  try {
    transmit::ReadBusyInput(File("[Keyquill]\nDcdType=VOX\n"));
    ADD_FAILURE() << "VOX was read";
  } catch (const transmit::TransmitError& error) {
    EXPECT_EQ(std::string(error.what()), "The DcdType setting \"VOX\" in " + path_.string() +
                                             " is none of NONE, RIG, DSR, CTS, CD, CM108, GPIO, GPION, PARALLEL or "
                                             "PIPE");
  }
}

TEST(BusyInputSettingsCheck, ATypeWithoutItsPortOrWithAPortHamlibWouldMisreadIsRefusedNamingTheValue) {
  struct Case {
    DcdType type;
    std::string port;
    bool rig;             // PTT by a rig, model 2; else no rig
    std::string refusal;  // empty: taken
  };
  constexpr bool noRig = false;
  constexpr bool rig = true;
  const std::vector<Case> cases{
      {DcdType::None, "", noRig, ""},
      {DcdType::Rig, "", rig, ""},
      {DcdType::Cd, "/dev/ttyUSB0", noRig, ""},
      {DcdType::Gpio, "17", noRig, ""},
      {DcdType::Pipe, "/run/keyquill/squelch", noRig, ""},
      {DcdType::Rig, "", noRig, "Busy input by RIG needs --model: the rig whose squelch is read"},
      {DcdType::Pipe, "", noRig, "Busy input by PIPE needs --dcd-file: the named pipe"},
      {DcdType::Dsr, "", rig, "Busy input by DSR needs --dcd-file: the device read"},
      {DcdType::GpioN, "", noRig, "Busy input by GPION needs --dcd-file: the pin's number"},
      {DcdType::Cts, "ttyUSB0", noRig, "--dcd-file \"ttyUSB0\" is not an absolute path"},
      {DcdType::Cm108, "/dev/hid raw0", noRig, "--dcd-file \"/dev/hid raw0\" is not an absolute path"},
      {DcdType::Gpio, "/dev/gpiochip0", noRig, "--dcd-file \"/dev/gpiochip0\" is not a GPIO pin number (0 to 65535)"},
  };
  for (const Case& c : cases) {
    const BusyInputSettings busy{c.type, c.port};
    const std::string shown = std::string(transmit::DcdTypeName(c.type)) + " " + c.port;
    try {
      transmit::PttSettings ptt;
      if (c.rig) {
        ptt.type = transmit::PttType::Rig;
        ptt.rigModel = 2;
      }
      transmit::CheckBusyInputSettings(busy, ptt, settings::Origin::CommandLine());
      EXPECT_EQ(c.refusal, "") << shown << " was taken";
    } catch (const transmit::TransmitError& error) {
      EXPECT_EQ(error.what(), c.refusal) << shown;
    }
  }
}

// An input read no faster than its interval, longer than the watch's wait, is read at that interval, not at every
// wait: through rigctld each reading is a transaction that costs CPU.
TEST(PolledInput, IsReadAtItsIntervalHoweverOftenItIsAsked) {
  std::atomic<int> readings = 0;
  transmit::PolledBusySource source(
      [&readings] {
        ++readings;
        return transmit::BusySource::Reading{.state = transmit::ChannelState::Clear, .problem = {}};
      },
      std::chrono::milliseconds(100));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (std::chrono::steady_clock::now() < end) source.Read(transmit::kBusyReadInterval);
  EXPECT_GE(readings.load(), 9);
  EXPECT_LE(readings.load(), 12);
}

// The changes a watch tells, as they come.
class Changes {
 public:
  transmit::BusyWatch::Observer Observer() {
    return [this](const transmit::BusyWatch::Change& change) {
      const std::lock_guard lock(mutex_);
      changes_.push_back(change);
      changed_.notify_all();
    };
  }

  // The states told so far, once there are `count` of them (or what there is after kLongEnough).
  std::vector<ChannelState> States(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kLongEnough, [&] { return changes_.size() >= count; });
    std::vector<ChannelState> states;
    for (const auto& change : changes_) states.push_back(change.state);
    return states;
  }

  std::string Problem(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return index < changes_.size() ? changes_[index].problem : "(none)";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<transmit::BusyWatch::Change> changes_;
};

// A program that writes the pipe, from its open to its close.
class Writer {
 public:
  explicit Writer(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) { EXPECT_GE(fd_, 0); }
  ~Writer() { ::close(fd_); }
  void Write(std::string_view text) { EXPECT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }

 private:
  int fd_;
};

class PipeInput : public testing::Test {
 protected:
  PipeInput() { EXPECT_EQ(::mkfifo(pipe_.c_str(), 0600), 0); }

  testsupport::TemporaryFolder folder_;
  const fs::path pipe_ = folder_.Path() / "squelch";
  Changes changes_;
};

using enum ChannelState;

TEST_F(PipeInput, FollowsItsWritersLinesAndIsLostWithoutOneUntilTheNextWriterComes) {
  transmit::BusyWatch watch(std::make_unique<transmit::PipeBusySource>(pipe_.string()), changes_.Observer());
  EXPECT_EQ(changes_.States(1), std::vector{Lost});
  EXPECT_EQ(changes_.Problem(0), "no program writes to the busy input's pipe " + pipe_.string() + " yet");
  {
    Writer writer(pipe_);
    writer.Write("1\n");
    EXPECT_EQ(changes_.States(2), (std::vector{Lost, Busy}));
    // Each line is a state, however close together: a busy moment shorter than a reading is not lost.
    writer.Write("0\nO\nZ\n");
    EXPECT_EQ(changes_.States(5), (std::vector{Lost, Busy, Clear, Busy, Clear}));
    // What is no state is left out, a line too long for one whole, and a line may come in pieces.
    writer.Write("busy\n11\n" + std::string(100, '1') + "\n\n0\n");
    writer.Write("1");
    EXPECT_EQ(watch.State(), Clear);
    writer.Write("\r\n");
    EXPECT_EQ(changes_.States(6), (std::vector{Lost, Busy, Clear, Busy, Clear, Busy}));
    EXPECT_EQ(watch.State(), Busy);
  }
  EXPECT_EQ(changes_.States(7), (std::vector{Lost, Busy, Clear, Busy, Clear, Busy, Lost}));
  EXPECT_EQ(changes_.Problem(6), "the program writing to the busy input's pipe " + pipe_.string() + " has closed it");
  Writer next(pipe_);
  next.Write("0\n");
  EXPECT_EQ(changes_.States(8), (std::vector{Lost, Busy, Clear, Busy, Clear, Busy, Lost, Clear}));
}

TEST_F(PipeInput, APipeRemovedWhileWatchedIsLostAndTakenAgainWhenItIsBack) {
  transmit::BusyWatch watch(std::make_unique<transmit::PipeBusySource>(pipe_.string()), changes_.Observer());
  EXPECT_EQ(changes_.States(1), std::vector{Lost});
  {
    Writer writer(pipe_);
    writer.Write("0\n");
    EXPECT_EQ(changes_.States(2), (std::vector{Lost, Clear}));
    fs::remove(pipe_);
  }
  EXPECT_EQ(changes_.States(3), (std::vector{Lost, Clear, Lost}));
  ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
  Writer writer(pipe_);
  writer.Write("1\n");
  EXPECT_EQ(changes_.States(4), (std::vector{Lost, Clear, Lost, Busy}));
}

TEST_F(PipeInput, APathThatIsNoNamedPipeIsRefusedSayingWhatToDo) {
  std::ofstream(folder_.Path() / "file") << "1\n";
  struct Case {
    fs::path path;
    std::string says;
  };
  const Case cases[] = {
      {folder_.Path() / "file", " is not a named pipe: give one made with mkfifo"},
      {folder_.Path(), " is not a named pipe"},
      {folder_.Path() / "missing", " does not exist: make it with mkfifo " + (folder_.Path() / "missing").string()},
      {folder_.Path() / "file" / "under", " cannot be looked at: Not a directory"},
  };
  for (const Case& c : cases) {
    try {
      transmit::PipeBusySource source(c.path.string());
      ADD_FAILURE() << c.path << " was taken";
    } catch (const transmit::TransmitError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("The busy input's pipe " + c.path.string() + c.says))
          << error.what();
    }
  }
}

}  // namespace
