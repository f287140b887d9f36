// The rig's own keyer (KeyType RIG): the transmitter through keyquill-rig --key-line RIG against a fake rigctld in
// front of a dummy rig of the test's own, which notes what it is given and answers send_morse as the test sets (busy,
// unable, frozen); and the rig program itself against Hamlib's dummy rig, which has no stop_morse.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "synthesis/WaveBuilder.h"
#include "tests/support/DummyRig.h"
#include "tests/support/FakeRigctld.h"
#include "tests/support/RigProgram.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/RigKeyer.h"
#include "transmit/Transmitter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::FakeRigctld;
using transmit::Report;

synthesis::Sound SoundOf(const std::string& text, int32_t unit_ms,
                         synthesis::KeyingShape keying = synthesis::KeyingShape::Standard) {
  return synthesis::BuildMarkedSound({.unit_ms = unit_ms, .tone_hz = 850, .left_volume = 30000, .right_volume = 0,
                                      .keying = keying, .characters = synthesis::CharacterSet::WithPunctuation},
                                     text);
}

class RigKeyer : public testing::Test {
 protected:
  // The rig's keyer on rigctld's rig, PTT through CAT as well, or off (the keyer's own break-in).
  transmit::Station StationKeyedByTheRig(transmit::PttType ptt = transmit::PttType::Rig) const {
    transmit::Station station;
    station.ptt = {.type = ptt, .rigModel = 2, .rigPort = fake_.Address(), .lead_ms = 50, .tail_ms = 50};
    station.key.type = transmit::KeyType::Rig;
    return station;
  }

  // The requests of one kind the fake was given, as they came: "\\send_morse", "L KEYSPD", "T"...
  std::vector<FakeRigctld::Request> RequestsOf(std::string_view command) const {
    std::vector<FakeRigctld::Request> found;
    for (const FakeRigctld::Request& request : fake_.Requests())
      if (request.line == command || request.line.starts_with(std::string(command) + " ")) found.push_back(request);
    return found;
  }
  // The send_morse requests of the text, without the word space that asks, as the rig is opened, whether rigctld's
  // rig can send Morse at all.
  std::vector<FakeRigctld::Request> MorseRequests() const {
    std::vector<FakeRigctld::Request> requests = RequestsOf("\\send_morse");
    std::erase_if(requests, [](const FakeRigctld::Request& request) {
      return request.line.find_first_not_of(' ', std::string_view("\\send_morse").size()) == std::string::npos;
    });
    return requests;
  }
  // Their texts, each as it was given.
  std::vector<std::string> MorsePieces() const {
    std::vector<std::string> pieces;
    for (const FakeRigctld::Request& request : MorseRequests())
      pieces.push_back(request.line.substr(std::string_view("\\send_morse ").size()));
    return pieces;
  }

  testsupport::TemporaryFolder folder_;
  testsupport::DummyRig real_{folder_.Path()};
  FakeRigctld fake_{real_.Address()};
  transmit::Transmitter transmitter_{{.rig_program = KEYQUILL_RIG, .lock_folder = folder_.Path()}};
};

TEST_F(RigKeyer, SendsTheTextInPiecesAtTheSpeedSetFirstWithPttAroundIt) {
  const std::string text = "VVV DE DL0ABC/P";
  const Report report = transmitter_.Send(StationKeyedByTheRig(), SoundOf("vvv de dl0abc/p", 80), {});
  ASSERT_EQ(report.ending, Report::Ending::Sent) << report.message;

  const std::vector<std::string> pieces = MorsePieces();
  std::string sent;
  for (const std::string& piece : pieces) {
    EXPECT_LE(piece.size(), transmit::RigKeyer::kPieceCharacters) << piece;
    sent += piece;
  }
  EXPECT_EQ(sent, text);
  EXPECT_GT(pieces.size(), 1u);
  // 80 ms a unit is 15 wpm, set before the text; PTT keyed before the text and released after it.
  const std::vector<FakeRigctld::Request> speeds = RequestsOf("L KEYSPD");
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(speeds.front().line, "L KEYSPD 15");
  const std::vector<FakeRigctld::Request> ptt = RequestsOf("T");
  ASSERT_GE(ptt.size(), 2u);
  const std::vector<FakeRigctld::Request> morse = MorseRequests();
  EXPECT_EQ(ptt[ptt.size() - 2].line, "T 1");
  EXPECT_EQ(ptt.back().line, "T 0");
  EXPECT_LT(ptt[ptt.size() - 2].at, morse.front().at);
  EXPECT_LT(speeds.front().at, morse.front().at);
  EXPECT_GT(ptt.back().at, morse.back().at);
  // The end reckoned from the speed: the rig is not cut off before it can have sent the text.
  ASSERT_TRUE(report.first_tone && report.ended);
  EXPECT_GE(*report.ended - *report.first_tone, transmit::KeyerDuration(text, 15) - 20ms);
}

TEST_F(RigKeyer, ABusyAnswerIsGivenTheSamePieceAgainUntilTheRigTakesIt) {
  const transmit::Station station = StationKeyedByTheRig(transmit::PttType::None);
  transmitter_.Open(station);
  fake_.SetMorse(FakeRigctld::Morse::Busy, 3);
  const Report report = transmitter_.Send(station, SoundOf("test de n0call", 55), {});
  ASSERT_EQ(report.ending, Report::Ending::Sent) << report.message;
  const std::vector<std::string> pieces = MorsePieces();
  ASSERT_GE(pieces.size(), 4u);
  EXPECT_EQ(pieces[0], pieces[3]) << "the first piece, given four times";
  std::string sent;
  for (std::size_t i = 3; i < pieces.size(); ++i) sent += pieces[i];
  EXPECT_EQ(sent, "TEST DE N0CALL");
}

TEST_F(RigKeyer, AKeyerThatFreezesMidMessageIsStoppedWithinASecondAndPttReleased) {
  const transmit::Station station = StationKeyedByTheRig();
  transmitter_.Open(station);
  fake_.SetMorse(FakeRigctld::Morse::Freeze, 1);  // the first piece taken, the second never answered
  std::stop_source stop;
  std::promise<Report> ended;
  transmitter_.StartSending(station, SoundOf("vvv vvv vvv de dl0abc", 55), {}, stop.get_token(),
                            [&ended](const Report& report) { ended.set_value(report); });
  const auto giveUp = Clock::now() + 10s;
  while (MorsePieces().size() < 2 && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(MorsePieces().size(), 2u) << "the second piece was not given";
  std::this_thread::sleep_for(200ms);
  const auto stopped = Clock::now();
  stop.request_stop();
  std::future<Report> report = ended.get_future();
  ASSERT_EQ(report.wait_for(1s), std::future_status::ready) << "not ended within a second of the stop";
  EXPECT_EQ(report.get().ending, Report::Ending::Stopped);
  // Hamlib gives up on the frozen request after its time-out; then the rig is asked to stop sending (NET rigctl
  // has stop_morse), and PTT is released. The two wait for the same rig, so either may reach it first.
  const auto released = [this] { return !RequestsOf("T").empty() && RequestsOf("T").back().line == "T 0"; };
  const auto askedToStop = [this] { return !RequestsOf("\\stop_morse").empty(); };
  while (!(released() && askedToStop()) && Clock::now() < stopped + 5s) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(released()) << "PTT left keyed";
  EXPECT_EQ(RequestsOf("\\stop_morse").size(), 1u);
}

TEST_F(RigKeyer, WhatTheRigsKeyerCannotSendIsRefusedBeforeAnythingIsKeyed) {
  synthesis::ProgrammeSound carrier(synthesis::ParseProgramme("text dl0abc; carrier 2 s").messages.front(),
                                    {80, 850, 30000, 0, synthesis::KeyingShape::Standard});
  const struct {
    const char* what;
    synthesis::Sound sound;
    const char* named;
  } cases[] = {
      {"a prosign with no twin", SoundOf("dl0abc <sk>", 80), "<SK>"},
      {"punctuation rigs key differently", SoundOf("dl0abc@x", 80), "@"},
      {"<AR>, sent as +", SoundOf("dl0abc <ar>", 80), "+"},
      {"a carrier", synthesis::Sound{carrier.WholeImage(), carrier.KeyTimeline()}, "carrier"},
  };
  for (const auto& c : cases) {
    const Report report = transmitter_.Send(StationKeyedByTheRig(), c.sound, {});
    EXPECT_EQ(report.ending, Report::Ending::Failed) << c.what;
    EXPECT_NE(report.message.find(c.named), std::string::npos) << c.what << ": " << report.message;
    EXPECT_FALSE(report.ptt_keyed) << c.what;
  }
  EXPECT_TRUE(RequestsOf("T 1").empty());
  EXPECT_TRUE(MorsePieces().empty());
}

TEST_F(RigKeyer, ARigThatCannotSendMorseIsRefusedAsItIsOpenedNamingIt) {
  fake_.SetMorse(FakeRigctld::Morse::Unavailable);
  try {
    transmitter_.Open(StationKeyedByTheRig());
    ADD_FAILURE() << "opened";
  } catch (const transmit::RigRefused& refusal) {
    EXPECT_NE(std::string(refusal.what()).find("rigctld at " + fake_.Address() + " cannot send Morse"),
              std::string::npos)
        << refusal.what();
  }
  // Hamlib's own: the FT-817's backend has no send_morse; refused before its port is opened.
  transmit::Station ft817 = StationKeyedByTheRig(transmit::PttType::None);
  ft817.ptt.rigModel = 1020;
  ft817.ptt.rigPort = "/dev/null";
  try {
    transmitter_.Open(ft817);
    ADD_FAILURE() << "opened";
  } catch (const transmit::RigRefused& refusal) {
    EXPECT_NE(std::string(refusal.what()).find("rig model 1020 (Yaesu FT-817)"), std::string::npos)
        << refusal.what();
  }
  EXPECT_TRUE(RequestsOf("T 1").empty());
}

// The rig program alone, on Hamlib's dummy rig, whose backend has no stop_morse.
testsupport::RigProgram RigKeyerProgram() {
  return testsupport::RigProgram(
      KEYQUILL_RIG, {"--ptt-type", "NONE", "--model", "1", "--serial-speed", "0", "--key-line", "RIG"});
}

std::string MorseRequest(int number, Clock::time_point at, int wpm, const std::string& text) {
  return std::to_string(number) + " morse " + transmit::FormatMorseRequest({at, wpm, text});
}

TEST(RigKeyerProgram, AnswersOnceTheTextIsReckonedSentAndEndsAtOnceOnAStopWithoutStopMorse) {
  testsupport::RigProgram rig = RigKeyerProgram();
  ASSERT_EQ(rig.Next(), "ready");
  const Clock::time_point at = Clock::now() + 100ms;
  rig.Say(MorseRequest(1, at, 20, "PARIS"));  // 50 units of 60 ms
  EXPECT_EQ(rig.Next(), "1 ok");
  EXPECT_GE(Clock::now(), at + transmit::KeyerDuration("PARIS", 20)) << "answered before the text can have been sent";

  rig.Say(MorseRequest(2, Clock::now(), 10, "PARIS PARIS PARIS"));  // 18 s
  std::this_thread::sleep_for(300ms);
  const auto stopped = Clock::now();
  rig.Say("3 stop");
  const std::string first = rig.Next(1s);
  const std::string second = rig.Next(1s);
  EXPECT_LT(Clock::now() - stopped, 500ms);
  EXPECT_EQ(std::set<std::string>({first, second}), std::set<std::string>({"2 error stopped", "3 ok"}));

  // The socket closing mid-message ends the keying and the rig program.
  rig.Say(MorseRequest(4, Clock::now(), 10, "PARIS PARIS PARIS"));
  std::this_thread::sleep_for(300ms);
  rig.CloseSocket();
  EXPECT_TRUE(rig.Ended(2s));
}

TEST(RigKeyerProgram, RequestsThatCannotKeyAreAnsweredWithTheReason) {
  testsupport::RigProgram rig = RigKeyerProgram();
  ASSERT_EQ(rig.Next(), "ready");
  const std::string now = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  const struct {
    std::string request;
    const char* reason;
  } cases[] = {
      {"1 morse " + now + " 20 CQ <SK>", "CAT Morse is not given"},
      {"2 morse " + now + " 20 cq", "CAT Morse is not given"},
      {"3 morse " + now + " 200 CQ", "200 wpm is outside"},
      {"4 morse " + now + " 20", "needs the speed"},
      {"5 morse " + now + " 20  ", "no text"},
      {"6 morse soon 20 CQ", "needs the instant"},
  };
  for (const auto& c : cases) {
    rig.Say(c.request);
    const std::string answer = rig.Next();
    const std::string number = c.request.substr(0, c.request.find(' '));
    EXPECT_TRUE(answer.starts_with(number + " error ")) << c.request << ": " << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << c.request << ": " << answer;
  }
  rig.Say(MorseRequest(7, Clock::now() + 10s, 20, "CQ"));
  rig.Say(MorseRequest(8, Clock::now(), 20, "CQ"));
  const std::string busy = rig.Next();
  EXPECT_TRUE(busy.starts_with("8 error a keying is under way")) << busy;
}

TEST(RigKeyerProgram, WithoutTheRigKeyerAMorseRequestIsRefused) {
  testsupport::RigProgram rig(KEYQUILL_RIG, {"--ptt-type", "RIG", "--model", "1", "--serial-speed", "0"});
  ASSERT_EQ(rig.Next(), "ready");
  rig.Say(MorseRequest(1, Clock::now(), 20, "CQ"));
  const std::string answer = rig.Next();
  EXPECT_TRUE(answer.starts_with("1 error no rig keyer")) << answer;
}

TEST(CatMorse, TakesLettersDigitsAndTheCommonPunctuationAtASpeedNeverSlowerThanTheSound) {
  const struct {
    const char* text;
    const char* sent;  // nothing: refused
  } texts[] = {
      {"cq de dl0abc/p", "CQ DE DL0ABC/P"}, {"qrv? 73.", "QRV? 73."}, {"a,b", "A,B"},
      {"<bt>", "="},                         {"<kn>", nullptr},         {"a-b", nullptr},
      {"\"x\"", nullptr},                    {"<as>", nullptr},
  };
  for (const auto& t : texts) {
    const std::string elements = synthesis::EncodeText(t.text, synthesis::CharacterSet::WithPunctuation);
    if (t.sent) {
      EXPECT_EQ(transmit::CatMorseText(elements), t.sent) << t.text;
    } else {
      EXPECT_THROW(transmit::CatMorseText(elements), transmit::TransmitError) << t.text;
    }
  }
  // 1200 / unit, rounded up: 55 ms is 21.8 wpm, sent at 22.
  for (const auto [unit_ms, wpm] : {std::pair{55, 22}, {60, 20}, {80, 15}, {110, 11}}) {
    EXPECT_EQ(transmit::KeyerSpeed_wpm(unit_ms), wpm) << unit_ms;
    EXPECT_LE(transmit::KeyerDuration("PARIS ", wpm), std::chrono::milliseconds(50 * unit_ms)) << unit_ms;
  }
}

}  // namespace
