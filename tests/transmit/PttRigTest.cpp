// PTT through Hamlib against the dummy rig that rigctld serves, read back over rigctld's own protocol.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DummyRig.h"
#include "transmit/Ptt.h"

namespace {

using namespace std::chrono_literals;

// Model 2 is Hamlib's "NET rigctl", which reaches the rig over the network, so rigPort holds
// host:port here and not a device path. No pttPort is given; keying goes through the rig
// connection itself.
transmit::PttSettings ThroughRigctld(const std::string& address) {
  return {.type = transmit::PttType::Rig, .rigModel = 2, .rigPort = address};
}

// The probe is asked straight after each call with no waiting, so Key and Release must have
// reached the rig by the time they return.
TEST(PttThroughHamlib, KeysTheRigAndReleasesIt) {
  const std::string address = testsupport::FixtureRigAddress();
  testsupport::RigPttProbe probe(address);
  const std::unique_ptr<transmit::Ptt> ptt = transmit::MakePtt(ThroughRigctld(address));
  ptt->Key();
  EXPECT_EQ(probe.Keyed(), true);
  ptt->Release();
  EXPECT_EQ(probe.Keyed(), false);
}

TEST(PttThroughHamlib, TheTestKeysForTheTimeAskedAndReleases) {
  const std::string address = testsupport::FixtureRigAddress();
  testsupport::PttSampler sampler(address);
  // Gives the sampler time to record the unkeyed rig, the first of the three changes expected
  // below. Keying at once could hide that state.
  std::this_thread::sleep_for(100ms);
  transmit::TestPtt(ThroughRigctld(address), 500ms);
  // Leaves time for the release to be sampled before Stop.
  std::this_thread::sleep_for(100ms);
  const std::vector<testsupport::PttChange> changes = sampler.Stop();
  ASSERT_EQ(changes.size(), 3u) << "off, keyed, released";
  // Index 1 is the keying and 2 the release. The times are those of samples, so the 500 ms asked
  // for may measure up to 50 ms short, and a busy machine may stretch it to under 1500 ms.
  EXPECT_GE(changes[2].time - changes[1].time, 450ms);
  EXPECT_LT(changes[2].time - changes[1].time, 1500ms);
}

TEST(PttThroughHamlib, SaysWhyPttCouldNotBeKeyed) {
  const std::string nowhere = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  struct Case {
    transmit::PttSettings ptt;
    std::string says;
  };
  // The last two cases fail at different points: one path does not exist, while /etc/passwd exists
  // but is a regular file.
  const Case cases[] = {
      {ThroughRigctld(nowhere), nowhere},
      {{.type = transmit::PttType::Rig, .rigModel = 999999}, "no rig model 999999"},
      {{.type = transmit::PttType::Rts, .pttPort = "/dev/keyquill-no-such-port"}, "no such device"},
      {{.type = transmit::PttType::Rts, .pttPort = "/etc/passwd"}, "not a device"},
  };
  for (const Case& c : cases) {
    try {
      transmit::TestPtt(c.ptt, 0ms);
      ADD_FAILURE() << c.says << ": keyed";
    } catch (const transmit::TransmitError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("PTT could not be keyed"), std::string::npos) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST(PttThroughHamlib, ListsHamlibsRigsByMaker) {
  const std::vector<transmit::RigModel> models = transmit::ListRigModels();
  const auto netRigctl = std::find_if(models.begin(), models.end(), [](const auto& m) { return m.number == 2; });
  ASSERT_NE(netRigctl, models.end());
  EXPECT_EQ(netRigctl->maker, "Hamlib");
  EXPECT_EQ(netRigctl->model, "NET rigctl");
  // Only makers are compared, so models of the same maker may come in any order.
  EXPECT_TRUE(std::is_sorted(models.begin(), models.end(),
                             [](const auto& a, const auto& b) { return a.maker < b.maker; }));
}

}  // namespace
