// The keyer's state against a job queue of the test's own: requests applied, jobs built at their speeds, replies
// with the daemon's bytes when a job ends, aborts, resets and the queue's bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/Keyer.h"
#include "tests/remote/Escape.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// 70 ms is about 17 wpm, whose own unit is 71 ms: a reset must come back to 70.
constexpr StationKeying kStation{.unit_ms = 70, .tone_hz = 700};
// The two senders share an address and differ in the port alone, so a reply sent to the right host
// but the wrong port fails the comparison.
const Peer kLogger{"127.0.0.1", 40001};
const Peer kOtherLogger{"127.0.0.1", 40002};

// One reply as the keyer handed it over. Equality covers the recipient as well as the bytes, so
// the tests also fix who is answered.
struct Sent {
  Peer to;
  std::string bytes;
  bool operator==(const Sent&) const = default;
};
// GoogleTest finds this by its name when a comparison fails; PrintToString quotes the bytes and
// escapes the closing "\r\n", which would otherwise be lost in the output.
void PrintTo(const Sent& sent, std::ostream* out) {
  *out << PeerName(sent.to) << " " << testing::PrintToString(sent.bytes);
}

// The transmitter's side as the keyer sees it: a queue that ends each job at once as sent, or holds it until told.
struct InTestQueue {
  // While true, JobEnded runs inside submit: the keyer is called back in the middle of handling a
  // datagram, and its reply is recorded before Receive returns.
  bool end_at_once = true;
  std::vector<Job> jobs;  // every job submitted
  // Ids submitted while end_at_once is false, in order. An abort leaves them here; a test reports
  // their end itself through EndHeld.
  std::vector<std::uint64_t> held;
  // Calls of abort_all, which does nothing but count. What a test sees after an abort and before
  // EndHeld is therefore the keyer's own doing.
  int aborts = 0;
};

class KeyerTest : public testing::Test {
 protected:
  explicit KeyerTest(std::chrono::milliseconds bound = protocol::kQueueBound)
      : keyer_(
            kStation,
            JobQueue{.submit =
                         [this](Job job) {
                           // Recorded before its end is reported, so the job is in the list
                           // whatever the keyer does in answer to JobEnded.
                           queue_.jobs.push_back(job);
                           if (queue_.end_at_once)
                             keyer_.JobEnded(job.id, JobEnding::Sent);
                           else
                             queue_.held.push_back(job.id);
                         },
                     .abort_all = [this] { ++queue_.aborts; }},
            [this](const Peer& to, std::string_view bytes) {
              replies_.push_back({to, std::string(bytes)});
            },
            [this](const std::string& line) { log_.push_back(line); }, bound) {}

  void Send(const std::vector<std::string>& datagrams, const Peer& from = kLogger) {
    for (const std::string& datagram : datagrams) keyer_.Receive(datagram, from);
  }
  // What a queue holding its jobs does with all of them.
  void EndHeld(JobEnding ending) {
    // The exchange empties the list before the first JobEnded: a job submitted during the loop
    // goes to a fresh list, not the one being walked, and a second EndHeld reports no id twice.
    for (const std::uint64_t id : std::exchange(queue_.held, {})) keyer_.JobEnded(id, ending);
  }

  // These three are declared before keyer_, whose callbacks write to them, so they exist before it
  // and outlive it.
  InTestQueue queue_;
  std::vector<Sent> replies_;
  std::vector<std::string> log_;
  Keyer keyer_;
};

// One row of the table below: datagrams from a single sender, the replies expected in order, and
// the pieces of each job expected, a piece being text with its unit in ms.
struct Exchange {
  const char* what;
  std::vector<std::string> datagrams;
  std::vector<std::string> replies;
  std::vector<std::vector<Job::Piece>> jobs;
};

// Units are 1200 ms divided by the speed: 30 wpm gives 40 ms. In a text each '+' or '-' moves 2
// wpm: "++" takes 17 wpm to 21, so 1200 / 21 = 57 ms; "--" returns to 17, now 71 ms from the
// division and not the station's 70; one more '-' gives 15 wpm, 80 ms, which the next text keeps.
// The limits show as 20 ms (60 wpm) and 300 ms (4 wpm).
const Exchange kExchanges[] = {
    {"a text at the station's speed", {"cq"}, {}, {{{"cq", 70}}}},
    {"the text back", {"tu 5nn^"}, {"tu 5nn\r\n"}, {{{"tu 5nn", 70}}}},
    {"the reply armed for the next text only",
     {Esc("hcat"), "purring", "barking"},
     {"hcat\r\n"},
     {{{"purring", 70}}, {{"barking", 70}}}},
    {"an empty armed reply", {Esc("h"), "e"}, {"h\r\n"}, {{{"e", 70}}}},
    {"a '^' replaces the armed reply", {Esc("hcat"), "tu^"}, {"tu\r\n"}, {{{"tu", 70}}}},
    {"speed", {Esc("230"), "e"}, {}, {{{"e", 40}}}},
    {"speed changes in the text, kept after it", {"++e--e-", "e"}, {}, {{{"e", 57}, {"e", 71}}, {{"e", 80}}}},
    {"in-text changes stop at the fastest", {Esc("260"), "++e"}, {}, {{{"e", 20}}}},
    {"in-text changes stop at the slowest", {Esc("25"), "---e"}, {}, {{{"e", 300}}}},
    {"reset returns to the station's own speed", {Esc("230"), Esc("0"), "e^"}, {"e\r\n"}, {{{"e", 70}}}},
    {"a speed out of range changes nothing", {Esc("261"), "e"}, {}, {{{"e", 70}}}},
    {"nothing sounds: the reply at once", {"~^"}, {"~\r\n"}, {}},
    {"a '^' alone", {"^"}, {"\r\n"}, {}},
    {"a newline inside the reply", {"e\r\n^"}, {"e\r\n\r\n"}, {{{"e", 70}}}},
    {"empty and refused datagrams do nothing", {"", Esc("5"), Esc("8/dev/ttyS0"), "\xff"}, {}, {}},
};

void PrintTo(const Exchange& exchange, std::ostream* out) { *out << exchange.what; }

// Each row gets a fixture and so a keyer of its own; a speed or an armed reply left by one row
// cannot reach the next.
class KeyerExchangeTest : public KeyerTest, public testing::WithParamInterface<Exchange> {};

TEST_P(KeyerExchangeTest, KeysAndReplies) {
  const Exchange& exchange = GetParam();
  Send(exchange.datagrams);
  std::vector<Sent> replies;
  for (const std::string& reply : exchange.replies) replies.push_back({kLogger, reply});
  EXPECT_EQ(replies_, replies);
  std::vector<std::vector<Job::Piece>> jobs;
  for (const Job& job : queue_.jobs) jobs.push_back(job.pieces);
  EXPECT_EQ(jobs, exchange.jobs);
  // The jobs have ended by now, so the time they added must have been taken off again; a remainder
  // would slowly use up the queue's bound.
  EXPECT_EQ(keyer_.Queued(), 0ms);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, KeyerExchangeTest, testing::ValuesIn(kExchanges), [](const auto& info) {
  std::string name;
  // Test names may hold letters, digits and underscores, so "a '^' alone" becomes "a_____alone".
  // The cast matters because isalnum is undefined for a negative char.
  for (const char character : std::string(info.param.what))
    name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
  return name;
});

TEST_F(KeyerTest, JobsCarryTheSettingsAndTheirLength) {
  // PARIS and a word gap in the classic keying, whose gaps are 1, 4 and 9 units: 22 units of tone, 9 between
  // elements, 5 letter gaps of 4 and 5 more to make the word gap: 56 units, where the standard keying makes 50.
  Send({Esc("3600"), Esc("7-20"), Esc("g50"), Esc("d30"), Esc("224"), "paris "});
  ASSERT_EQ(queue_.jobs.size(), 1u);
  // This refers into the vector: the second Send below adds a job and may move the elements, so
  // `job` must not be used after it.
  const Job& job = queue_.jobs[0];
  EXPECT_EQ(job.tone_hz, 600);
  EXPECT_EQ(job.weight, -20);
  EXPECT_EQ(job.volume_percent, 50);
  EXPECT_EQ(job.ptt_delay_ms, 30);
  EXPECT_EQ(job.duration, 2800ms) << "56 units of 50 ms at 24 wpm";
  EXPECT_EQ(job.as_sent, "paris ");

  // The tone is set to 0 first, so that the reset has a tone to bring back.
  Send({Esc("30"), Esc("0"), "e"});
  EXPECT_EQ(queue_.jobs.at(1).tone_hz, 700) << "reset returns to the station's tone";
  // Speed and unit are compared separately, since 17 wpm would by itself give 71 ms. Fields not
  // named here are expected at their defaults.
  EXPECT_EQ(keyer_.Settings(), (KeyerSettings{.wpm = 17, .unit_ms = 70, .tone_hz = 700}));
}

TEST_F(KeyerTest, TunesForBoundedSeconds) {
  // Three requests make one job: 3 seconds hold the key down, 0 is in range but queues nothing,
  // and 10000 is refused, which leaves the last line in the log.
  Send({Esc("c3"), Esc("c0"), Esc("c10000")});
  ASSERT_EQ(queue_.jobs.size(), 1u);
  EXPECT_EQ(queue_.jobs[0].key_down, 3s);
  EXPECT_TRUE(queue_.jobs[0].pieces.empty());
  EXPECT_THAT(log_.back(), HasSubstr("tune \"10000\" is outside 0 to 10 seconds"));
  EXPECT_TRUE(replies_.empty());
}

TEST_F(KeyerTest, AbortAnswersAWaitingReplyAtOnce) {
  queue_.end_at_once = false;
  Send({"paris^", "cq"});
  Send({Esc("4")});
  EXPECT_EQ(queue_.aborts, 1);
  // Nothing has been reported ended yet: the abort itself answers "paris^", and "cq", which asked
  // for no reply, adds none.
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "break\r\n"}));
  EndHeld(JobEnding::Stopped);
  EXPECT_EQ(replies_.size(), 1u) << "the stopped job's reply was answered already";
  EXPECT_EQ(keyer_.Queued(), 0ms);

  Send({"e^"});
  EndHeld(JobEnding::Sent);
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "break\r\n"}, Sent{kLogger, "e\r\n"}));
}

TEST_F(KeyerTest, AbortAnswersEachSenderOnce) {
  queue_.end_at_once = false;
  Send({"a^", "b^"}, kLogger);
  // This sender has no text queued, just an armed reply; that is enough to make it one of those
  // waiting.
  Send({Esc("hx")}, kOtherLogger);
  Send({Esc("4")}, kOtherLogger);
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "break\r\n"}, Sent{kOtherLogger, "break\r\n"}));
  Send({"c"}, kLogger);
  // The held list still has "a" and "b" besides "c". Reported as sent after the abort, they must
  // not bring their replies back.
  EndHeld(JobEnding::Sent);
  EXPECT_EQ(replies_.size(), 2u) << "the armed reply went with the abort";
}

TEST_F(KeyerTest, AbortWithNothingWaitingAnswersNothing) {
  queue_.end_at_once = false;
  Send({"cq", Esc("4")});
  EXPECT_EQ(queue_.aborts, 1);
  EXPECT_TRUE(replies_.empty());
  EndHeld(JobEnding::Stopped);
  Send({Esc("4")});
  EXPECT_EQ(queue_.aborts, 1) << "nothing queued, nothing to stop";
}

TEST_F(KeyerTest, WordModeIgnoresAbortsUntilAReset) {
  queue_.end_at_once = false;
  Send({Esc("6"), "paris^", Esc("4")});
  EXPECT_EQ(queue_.aborts, 0);
  EndHeld(JobEnding::Sent);
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "paris\r\n"}));

  // The queue is empty when this reset comes, so it stops nothing; the one abort counted below is
  // that of the ESC 4 after it.
  Send({Esc("0"), "e^", Esc("4")});
  EXPECT_EQ(queue_.aborts, 1);
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "paris\r\n"}, Sent{kLogger, "break\r\n"}));
}

TEST_F(KeyerTest, ResetDropsWhatWaitsAndKeyingGoesOn) {
  queue_.end_at_once = false;
  Send({Esc("230"), "paris^", Esc("0")});
  EXPECT_EQ(queue_.aborts, 1);
  EndHeld(JobEnding::Stopped);
  EXPECT_TRUE(replies_.empty()) << "a reset answers nothing, as the daemon's does";

  Send({"e^"});
  ASSERT_EQ(queue_.jobs.size(), 2u);
  // 70 and not the 40 ms of 30 wpm: the reset took back the speed as well as the waiting text.
  EXPECT_EQ(queue_.jobs[1].pieces, (std::vector<Job::Piece>{{"e", 70}}));
  EndHeld(JobEnding::Sent);
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "e\r\n"}));
}

TEST_F(KeyerTest, AJobStoppedByTheStationAnswersBreak) {
  queue_.end_at_once = false;
  Send({"cq test^"});
  // No abort request came from the network here; the ending alone turns the text's reply into
  // "break".
  EndHeld(JobEnding::Stopped);
  EXPECT_THAT(replies_, ElementsAre(Sent{kLogger, "break\r\n"}));
}

TEST_F(KeyerTest, TheArmedReplyGoesToWhoArmedIt) {
  // Armed by one sender and used up by the other's text: the keyer has one armed reply for all
  // senders, and it keeps the address it came from.
  Send({Esc("hx")}, kOtherLogger);
  Send({"tu"}, kLogger);
  EXPECT_THAT(replies_, ElementsAre(Sent{kOtherLogger, "hx\r\n"}));
}

TEST_F(KeyerTest, LogsWhatCameAsPrintableText) {
  Send({"cq" + Esc("2\r\n^")});
  // The ESC is not the first byte, so the datagram is a text and the "2" after it is keyed. The
  // '^' asks for the reply and is left out of the quoted text.
  EXPECT_EQ(log_.front(), "127.0.0.1:40001: \"cq\\x1B2\\x0D\\x0A\": skipped \\x1B \\x0D \\x0A");
}

TEST_F(KeyerTest, LogsTextsAndRefusals) {
  Send({"cq ~ä^", Esc("5")});
  // "cq " takes 11 units for c, 4 for the gap, 13 for q and 9 for the word gap: 37 units of 70 ms,
  // 2.59 s, shown as 2.6. The skipped characters add no time.
  EXPECT_THAT(log_, ElementsAre("127.0.0.1:40001: \"cq ~ä\": skipped ~ ä", "127.0.0.1:40001: \"cq ~ä\" queued, 2.6 s",
                                "127.0.0.1:40001: \"cq ~ä\" sent, 2.6 s",
                                "127.0.0.1:40001: ESC 5 (end the keyer) refused: a sender on the network may not "
                                "end the program"));
}

class KeyerBoundTest : public KeyerTest {
 protected:
  KeyerBoundTest() : KeyerTest(10s) {}
};

TEST_F(KeyerBoundTest, RefusesWhatWouldMakeTheQueueLonger) {
  queue_.end_at_once = false;
  // "paris" without its word gap: 51 classic units of 70 ms, 3.57 s; two fit in 10 s, a third does not.
  for (int i = 0; i < 100; ++i) Send({"paris^"});
  EXPECT_EQ(queue_.jobs.size(), 2u);
  EXPECT_EQ(keyer_.Queued(), 2 * 3570ms);
  EXPECT_THAT(log_.back(), HasSubstr("\"paris\" refused: its 3.6 s of Morse would make the 7.1 s queued longer than "
                                     "10.0 s"));
  // 7.14 s queued and 3 s of tune make 10.14 s, just over the bound.
  Send({Esc("c3")});
  EXPECT_EQ(queue_.jobs.size(), 2u) << "a tune counts as Morse too";

  // Ending one job leaves 3.57 s queued, so another "paris" fits again. Its reply is the single
  // one counted below; the 98 refused texts gave none.
  keyer_.JobEnded(queue_.held.front(), JobEnding::Sent);
  Send({"paris^"});
  EXPECT_EQ(queue_.jobs.size(), 3u);
  EXPECT_EQ(replies_.size(), 1u) << "a refused text answers nothing, as the daemon's dropped text does";
}

}  // namespace
}  // namespace remote
