#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A rigctld whose squelch, PTT, keyer and RF power the test sets: a server on the loopback interface speaking
// rigctld's protocol, which answers get_dcd ("\get_dcd") and get_ptt ("t") itself, send_morse ("\send_morse TEXT" or
// "b TEXT") and the RF power level as the test sets, and passes every other request on to a real rigctld (the dummy
// rig of DummyRig.h), so that Hamlib's NET rigctl model opens and keys it as it would a rig. It notes every request it
// is given.
class FakeRigctld {
 public:
  // How the fake answers one reading: 0, 1, or rigctld's "RPRT -5" (an I/O error, a rig that stopped answering).
  enum class Answer { Off, On, Fail };

  explicit FakeRigctld(std::string real_address);
  ~FakeRigctld();
  FakeRigctld(const FakeRigctld&) = delete;
  FakeRigctld& operator=(const FakeRigctld&) = delete;

  // How send_morse is answered: passed on; "RPRT -14", Hamlib's busy, to the next `count` and then passed on;
  // "RPRT -11" (a rig there that cannot send Morse); or, from the `count`-th on, not at all, as a keyer that has
  // frozen (the other requests still answered).
  enum class Morse { PassOn, Busy, Unavailable, Freeze };

  struct Request {
    std::chrono::steady_clock::time_point at;
    std::string line;  // without its newline
  };

  const std::string& Address() const { return address_; }  // "127.0.0.1:PORT"
  void SetDcd(Answer answer) { dcd_ = answer; }
  void SetPtt(Answer answer) { ptt_ = answer; }
  void SetMorse(Morse morse, int count = 0);
  // With `hidden`, reading and setting the RF power ("l RFPOWER", "L RFPOWER 0.5") are answered "RPRT -11", as by a
  // rig there that has no RF power level.
  void HideRfPower(bool hidden) { hideRfPower_ = hidden; }
  // Every request given so far, in order.
  std::vector<Request> Requests() const;

 private:
  void Accept(std::stop_token stop);
  void Serve(std::stop_token stop, int client);
  // The fake's own answer to a send_morse ("" for none at all); nothing where it is passed on.
  std::optional<std::string_view> MorseAnswer();

  std::string realAddress_;
  std::string address_;
  int listener_ = -1;
  std::atomic<Answer> dcd_{Answer::Off};
  std::atomic<Answer> ptt_{Answer::Off};
  std::atomic<bool> hideRfPower_{false};
  mutable std::mutex mutex_;  // guards what follows
  Morse morse_ = Morse::PassOn;
  int morseCount_ = 0;
  std::vector<Request> requests_;
  std::vector<std::jthread> connections_;  // only the accepting thread adds to it
  std::jthread accepting_;
};

}  // namespace testsupport
