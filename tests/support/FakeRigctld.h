#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A rigctld whose squelch and PTT the test sets: a server on the loopback interface speaking rigctld's protocol,
// which answers get_dcd ("\get_dcd") and get_ptt ("t") itself and passes every other request on to a real rigctld
// (the dummy rig of DummyRig.h), so that Hamlib's NET rigctl model opens and keys it as it would a rig.
class FakeRigctld {
 public:
  // How the fake answers one reading: 0, 1, or rigctld's "RPRT -5" (an I/O error, a rig that stopped answering).
  enum class Answer { Off, On, Fail };

  explicit FakeRigctld(std::string real_address);
  ~FakeRigctld();
  FakeRigctld(const FakeRigctld&) = delete;
  FakeRigctld& operator=(const FakeRigctld&) = delete;

  const std::string& Address() const { return address_; }  // "127.0.0.1:PORT"
  void SetDcd(Answer answer) { dcd_ = answer; }
  void SetPtt(Answer answer) { ptt_ = answer; }

 private:
  void Accept(std::stop_token stop);
  void Serve(std::stop_token stop, int client);

  std::string realAddress_;
  std::string address_;
  int listener_ = -1;
  std::atomic<Answer> dcd_{Answer::Off};
  std::atomic<Answer> ptt_{Answer::Off};
  std::vector<std::jthread> connections_;  // only the accepting thread adds to it
  std::jthread accepting_;
};

}  // namespace testsupport
