// What keyquill-beacon says when PTT or the sound fails, as a newcomer meets it: one line that names the cause, in
// Hamlib's and the system's words, and what to do about it, and that comes first on standard error, before anything
// the sound library would say. The window shows the same messages.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/beacon/BeaconProcess.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/Files.h"
#include "tests/support/RigctldWithoutPtt.h"
#include "tests/support/TemporaryFolder.h"

namespace beacontest {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongEnough = 30s;

class BeaconMessages : public testing::Test {
 protected:
  // Runs the beacon for one transmission (as `user`, when given) and checks what it says first on standard error.
  void ExpectSays(const std::vector<std::string>& options, const std::string& said, const std::string& user = {}) {
    std::vector<std::string> arguments{"--count", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("e");
    if (!user.empty()) {
      // setpriv drops to the user and its own groups, as a login would give them, and runs the beacon.
      const passwd* entry = getpwnam(user.c_str());
      ASSERT_NE(entry, nullptr) << "no user " << user;
      arguments.insert(arguments.begin(), {"--reuid=" + std::to_string(entry->pw_uid),
                                           "--regid=" + std::to_string(entry->pw_gid), "--init-groups",
                                           KEYQUILL_BEACON});
    }
    BeaconProcess beacon(folder_.Path(), arguments, user.empty() ? KEYQUILL_BEACON : "setpriv");
    EXPECT_EQ(beacon.ExitCode(kLongEnough), 1) << beacon.Errors();
    const std::vector<std::string> lines = testsupport::Lines(beacon.ErrorsBesidesTheClock());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "keyquill-beacon: " + said) << beacon.Errors();
    for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("ALSA lib")) << beacon.Errors();
  }

  testsupport::TemporaryFolder folder_;
};

TEST_F(BeaconMessages, RigctldStartedWithoutPttByCat) {
  const testsupport::RigctldWithoutPtt rig(folder_.Path());
  ExpectSays({"--ptt-type", "RIG", "--model", "2", "--rig-file", rig.Address(), "--device", "default"},
             "rigctld at " + rig.Address() + " would not key PTT (Invalid parameter): was it started with -P RIG?");
}

TEST_F(BeaconMessages, AMissingPort) {
  ExpectSays({"--ptt-type", "RTS", "--ptt-file", "/dev/keyquill-no-such-port", "--device", "default"},
             "/dev/keyquill-no-such-port: no such device: is it plugged in? (ls /dev/serial/by-id lists the serial "
             "ports)");
}

// A serial port of the dialout group, as the system makes them, opened by a user outside that group. Only root can
// make the device and run the beacon as another user (nobody), as it can in the test run of CI.
TEST_F(BeaconMessages, APortTheUserMayNotOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device and run the beacon as a user outside its group";
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group";
  const std::filesystem::path port = folder_.Path() / "ttyUSB0";
  // The numbers of /dev/null: a character device that no ioctl makes a serial port, never opened here anyway.
  ASSERT_EQ(mknod(port.c_str(), S_IFCHR | 0660, makedev(1, 3)), 0) << std::strerror(errno);
  ASSERT_EQ(chown(port.c_str(), 0, dialout->gr_gid), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(port.c_str(), 0660), 0) << std::strerror(errno);  // whatever the umask
  std::filesystem::permissions(folder_.Path(), std::filesystem::perms::all ^ std::filesystem::perms::group_write ^
                                                   std::filesystem::perms::others_write);
  ExpectSays({"--ptt-type", "RTS", "--ptt-file", port.string(), "--device", "default"},
             port.string() +
                 ": permission denied: add the user to the dialout group (sudo adduser $USER dialout) and log in again",
             "nobody");
}

// ALSA's library would say "Cannot get card index for keyquill_gone" on standard error first; it goes into the line.
TEST_F(BeaconMessages, AMissingSoundDevice) {
  const testsupport::ScopedAlsaConfig config(folder_.Path() / "alsa.conf",
                                             "pcm.!default { type hw card keyquill_gone }\n");
  const std::string remedy =
      ": is it plugged in? Choose an output that is listed (File \u2192 Sound Output..., keyquill-beacon "
      "--list-devices)";
  for (const std::string device : {"plughw:CARD=keyquill_gone,DEV=0", "default"}) {
    ExpectSays({"--device", device},
               "No sound device found (ALSA \"" + device + "\": No such device; Cannot get card index for "
               "keyquill_gone)" + remedy);
  }
}

}  // namespace
}  // namespace beacontest
