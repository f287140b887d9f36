// The UDP listener against a logger's socket of the test's own on loopback addresses: the daemon's replies for a
// table of exchanges, each sender answered, an abort, no answer on another address, a flood, bind errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remote/Listener.h"
#include "tests/remote/Escape.h"
#include "tests/support/UdpClient.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

using testsupport::UdpClient;

// A listener on a loopback address at a port the system chooses, its keyer's jobs ended at once as sent, or held.
class ListenerTest : public testing::Test {
 protected:
  // The listener runs its handler, and with it the keyer's callbacks, on a thread other than the
  // test's, which is why they lock mutex_. Port 0 lets the system pick a free port, so tests can
  // run side by side.
  explicit ListenerTest(std::chrono::milliseconds bound = protocol::kQueueBound,
                        const std::string& address = "127.0.0.1")
      : listener_(Endpoint{address, 0}),
        keyer_(
            {.unit_ms = 60, .tone_hz = 700},
            JobQueue{.submit =
                         [this](Job job) {
                           // The lock is released before JobEnded: the keyer logs the ending
                           // through the callback below, which takes the same mutex, and a
                           // std::mutex locked twice by one thread hangs. The count and hold_ are
                           // read under it in one go.
                           std::unique_lock lock(mutex_);
                           ++jobs_;
                           if (!hold_) {
                             lock.unlock();
                             keyer_.JobEnded(job.id, JobEnding::Sent);
                           }
                         },
                     .abort_all = [] {}},
            [this](const Peer& to, std::string_view bytes) { listener_.Send(to, bytes); },
            [this](const std::string& line) {
              const std::lock_guard lock(mutex_);
              log_.push_back(line);
            },
            bound) {
    // Started last, when keyer_ and client_ are built, because a datagram may arrive as soon as
    // this returns or even before.
    listener_.Start([this](std::string_view datagram, const Peer& from) { keyer_.Receive(datagram, from); });
  }
  // keyer_ is declared after listener_ and so is destroyed first; the listener has to stop before
  // that, or its handler could call a keyer that is gone.
  ~ListenerTest() override { listener_.Stop(); }

  std::uint16_t Port() const { return listener_.Bound().port; }
  // The replies to `datagrams` in order: a closing "end^" is sent after them and its reply ends the wait.
  std::vector<std::string> Exchange(const std::vector<std::string>& datagrams) {
    // Needs hold_ to be false: with jobs held, "end^" would get no reply. Datagrams are handled in
    // the order they came, so a reply to an earlier one arrives before "end", and a test that
    // expects silence need not wait for a timeout.
    for (const std::string& datagram : datagrams)
      EXPECT_TRUE(client_.SendTo(listener_.Bound().address, Port(), datagram));
    EXPECT_TRUE(client_.SendTo(listener_.Bound().address, Port(), "end^"));
    std::vector<std::string> replies;
    while (const std::optional<std::string> reply = client_.Receive()) {
      if (*reply == "end\r\n") return replies;
      replies.push_back(*reply);
    }
    // The receive gave up without the closing reply. A fatal assertion needs a function returning
    // void, so this records the failure and returns what did come.
    ADD_FAILURE() << "no reply to the closing \"end^\"";
    return replies;
  }
  // Returns a copy made under the lock, so a test can walk it while the listener's thread goes on
  // adding lines.
  std::vector<std::string> Log() {
    const std::lock_guard lock(mutex_);
    return log_;
  }

  // Guards hold_, jobs_ and log_, which the listener's thread and the test both use.
  std::mutex mutex_;
  bool hold_ = false;
  int jobs_ = 0;
  std::vector<std::string> log_;
  // Comes before keyer_, which sends through it, and client_, which is given its address.
  Listener listener_;
  Keyer keyer_;
  // Taking the listener's own address makes the same client serve the IPv4 and the IPv6 fixtures.
  UdpClient client_{listener_.Bound().address};
};

// A row of the table below: what is sent, and the replies that must come before the one to "end^".
struct Case {
  const char* what;
  std::vector<std::string> datagrams;
  std::vector<std::string> replies;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// The sizes mark the limit: 255 letters and '^' are 256 bytes and are answered, 257 letters and
// '^' are 258 and are not. Strings with a NUL give their length, 5 for "e^\r\n\0", since a plain
// literal would stop at the NUL.
const Case kExchanges[] = {
    {"the text back", {"tu 5nn^"}, {"tu 5nn\r\n"}},
    {"a trailing newline and NUL", {std::string("e^\r\n\0", 5)}, {"e\r\n"}},
    {"nothing after the '^'", {"abc^def"}, {"abc\r\n"}},
    {"the armed reply", {Esc("hcat"), "purring", "barking"}, {"hcat\r\n"}},
    {"the text back as it came", {"++cq ä~--^"}, {"++cq ä~--\r\n"}},
    {"the longest datagram", {std::string(255, 'e') + "^"}, {std::string(255, 'e') + "\r\n"}},
    {"requests answer nothing", {Esc("230"), Esc("0"), Esc("4"), Esc("5"), Esc("c0")}, {}},
    {"bad datagrams answer nothing", {"", std::string(3, '\0'), std::string(257, 'e') + "^", "\xff^", Esc("2")}, {}},
};

class ListenerExchangeTest : public ListenerTest, public testing::WithParamInterface<Case> {};

TEST_P(ListenerExchangeTest, RepliesWithTheDaemonsBytes) {
  EXPECT_EQ(Exchange(GetParam().datagrams), GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, ListenerExchangeTest, testing::ValuesIn(kExchanges), [](const auto& info) {
  // Labels must stay distinct once their punctuation has become underscores, or the suite has two
  // tests of one name.
  std::string name;
  for (const char character : std::string(info.param.what))
    name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
  return name;
});

TEST_F(ListenerTest, RepliesToEachSender) {
  const UdpClient other;
  // Sent before the other client's exchange, so its reply is already waiting in its own socket
  // when that exchange ends. Had it gone to client_, it would have shown up there as a second
  // reply.
  EXPECT_TRUE(other.SendTo("127.0.0.1", Port(), "qrz^"));
  EXPECT_EQ(Exchange({"tu^"}), std::vector<std::string>{"tu\r\n"});
  EXPECT_EQ(other.Receive(), "qrz\r\n");
}

TEST_F(ListenerTest, AbortAnswersAWaitingReply) {
  {
    // The block ends the lock before anything is sent: submit takes the same mutex on the
    // listener's thread.
    const std::lock_guard lock(mutex_);
    hold_ = true;
  }
  EXPECT_TRUE(client_.SendTo("127.0.0.1", Port(), "paris^"));
  EXPECT_TRUE(client_.SendTo("127.0.0.1", Port(), Esc("4")));
  // abort_all does nothing in this fixture and the job stays held, so this answer comes from the
  // abort request and not from a job's end.
  EXPECT_EQ(client_.Receive(), "break\r\n");
}

TEST_F(ListenerTest, DoesNotAnswerOnAnotherAddress) {
  // 127.0.0.2 is the machine's as much as 127.0.0.1 is; a listener bound to 127.0.0.1 must not take it.
  EXPECT_TRUE(client_.SendTo("127.0.0.2", Port(), "other^"));
  // Shows that the listener is up, and by its closing reply that "other^" would have been handled
  // by now had it been taken. The log is searched too, since a datagram can be read without being
  // answered.
  EXPECT_EQ(Exchange({"tu^"}), std::vector<std::string>{"tu\r\n"});
  for (const std::string& line : Log()) EXPECT_THAT(line, testing::Not(HasSubstr("other")));
}

class ListenerFloodTest : public ListenerTest {
 protected:
  ListenerFloodTest() : ListenerTest(10s) {}
};

TEST_F(ListenerFloodTest, RefusesWhatExceedsTheBound) {
  {
    const std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // "paris" at a 60 ms unit in the classic keying: 51 units, 3.06 s; three fit in the 10 s the queue holds.
  constexpr int kDatagrams = 5000;
  // Three texts make 9.18 s; a fourth would make 12.24 s. No job ends here, so every later text
  // that is read meets a full queue and is refused.
  for (int i = 0; i < kDatagrams; ++i) EXPECT_TRUE(client_.SendTo("127.0.0.1", Port(), "paris^"));
  // A datagram that finds the socket's buffer full is lost, as UDP loses it: the abort is sent again until it is
  // read, and the first one read answers the replies waiting.
  std::optional<std::string> answer;
  // Up to 50 tries of 200 ms, 10 seconds in all, before the listener counts as stuck.
  for (int attempt = 0; attempt < 50 && !answer; ++attempt) {
    EXPECT_TRUE(client_.SendTo("127.0.0.1", Port(), Esc("4")));
    answer = client_.Receive(200ms);
  }
  EXPECT_EQ(answer, "break\r\n") << "it answers after the flood";
  // No job was reported ended, so the test claims just the bound and not an empty queue.
  EXPECT_LE(keyer_.Queued(), 10s);
  const std::lock_guard lock(mutex_);
  EXPECT_EQ(jobs_, 3);
  EXPECT_THAT(log_, testing::Contains(HasSubstr("\"paris\" refused: its 3.1 s of Morse would make the 9.2 s queued "
                                                "longer than 10.0 s")));
}

class ListenerIpv6Test : public ListenerTest {
 protected:
  ListenerIpv6Test() : ListenerTest(protocol::kQueueBound, "::1") {}
};

TEST_F(ListenerIpv6Test, RepliesOverIpv6) {
  EXPECT_EQ(Exchange({"tu^"}), std::vector<std::string>{"tu\r\n"});
  // An IPv6 sender is written in brackets, so that its port can be told from the address.
  EXPECT_THAT(Log(), testing::Contains(testing::StartsWith("[::1]:")));
}

TEST(ListenerBindTest, NamesAPortInUse) {
  // The constructor binds, so no Start is needed. This one has to live to the end of the test, as
  // it is what keeps the port taken.
  const Listener first(Endpoint{"127.0.0.1", 0});
  const std::uint16_t port = first.Bound().port;
  try {
    const Listener second(Endpoint{"127.0.0.1", port});
    FAIL() << "bound a port in use";
  } catch (const ListenError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                             ": another program uses the port (a keyer daemon such as cwdaemon?); "
                                             "stop it, or choose another port");
  }
}

TEST(ListenerBindTest, NamesAnAddressNotTheMachines) {
  // A documentation address (RFC 5737), no machine's own: binding it fails before anything is sent.
  EXPECT_THROW(
      {
        try {
          const Listener listener(Endpoint{"198.51.100.7", 0});
        } catch (const ListenError& error) {
          EXPECT_STREQ(error.what(),
                       "cannot listen on 198.51.100.7:0: 198.51.100.7 is no address of this machine; give one of its "
                       "own, or 127.0.0.1");
          // Thrown on so that EXPECT_THROW sees it; the inner catch is there to compare the text.
          throw;
        }
      },
      ListenError);
}

TEST(EndpointTest, ReadsAddressAndPort) {
  // A port alone means loopback: without an address given, no other machine can reach the
  // listener.
  EXPECT_EQ(ParseEndpoint("6789"), (Endpoint{"127.0.0.1", 6789}));
  EXPECT_EQ(ParseEndpoint("0.0.0.0:6790"), (Endpoint{"0.0.0.0", 6790}));
  EXPECT_EQ(ParseEndpoint("[::1]:6789"), (Endpoint{"::1", 6789}));
}

TEST(EndpointTest, RefusesWhatIsNotAnAddressAndPort) {
  // An empty port, 0 and 65536, one past the last, get the same message. "::1:6789" is refused
  // because it also reads as a whole IPv6 address, which leaves the port in doubt.
  const std::pair<const char*, const char*> kWrong[] = {
      {"", "\"\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535 (loggers use 6789)"},
      {"0", "\"0\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535 (loggers use 6789)"},
      {"65536", "\"65536\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535 (loggers use 6789)"},
      {"127.0.0.1:", "\"127.0.0.1:\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535 (loggers use 6789)"},
      {"localhost:6789",
       "\"localhost:6789\" is not [ADDRESS:]PORT: \"localhost\" is not a numeric address; give one such as 127.0.0.1 "
       "or [::1]"},
      {"::1:6789", "\"::1:6789\" is not [ADDRESS:]PORT: write an IPv6 address in brackets, as in [::1]:6789"},
      {"[::1]",
       "\"[::1]\" is not [ADDRESS:]PORT: an IPv6 address in brackets is followed by a colon and the port, "
       "as in [::1]:6789"},
  };
  for (const auto& [text, message] : kWrong) {
    SCOPED_TRACE(text);
    try {
      ParseEndpoint(text);
      // Not fatal, so the remaining texts are still tried; the trace above names the one that was
      // taken.
      ADD_FAILURE() << "taken";
    } catch (const ListenError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace remote
