#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "transmit/BusyInput.h"
#include "transmit/KeyMarksText.h"
#include "transmit/Ptt.h"
#include "transmit/RigKeyer.h"
#include "transmit/Station.h"

namespace transmit {

// The rig program's refusal of its busy input: one that cannot be opened or read, or settings it cannot be read with.
class BusyInputRefused : public RigRefused {
 public:
  using RigRefused::RigRefused;
};

// PTT through the rig program (keyquill-rig), a process of its own that opens the rig with Hamlib once, keys and
// releases it when asked, and releases it by itself when this end goes away, however this process ends (a kill or a
// crash included), or when a keying outlives the time it was given. Hamlib never runs in this process: a rig that
// does not answer holds the rig program, never the caller, whose every wait has a deadline and ends on a stop.
// A rig program that ends while this end holds it (killed, crashed) is noticed at once, by a thread that watches the
// socket, and replaced: the new one's opening releases PTT.
class RigLink final : public Ptt {
 public:
  // `program`: the rig program; `lock_folder`: where it keeps the locks that let one program at a time key a port.
  // Only the settings that the PTT type uses (PttInUse) are passed on.
  RigLink(std::filesystem::path program, PttSettings settings, std::filesystem::path lock_folder);
  // The same with the key line of `key` (DTR or RTS): its port opened by the rig program beside PTT's, one open and
  // one lock where they are the same port; or with the rig's own keyer (RIG), on the settings' rig.
  RigLink(std::filesystem::path program, PttSettings settings, KeySettings key, std::filesystem::path lock_folder);
  // Closes the socket: the rig program releases PTT if it may be keyed, and ends.
  ~RigLink() override;

  // Starts the rig program, or a new one where the last has ended.
  void Open(Deadline deadline, std::stop_token stop) override;
  void Key(std::chrono::milliseconds hold, Deadline deadline, std::stop_token stop) override;
  // Where the rig program has ended, starts a new one, whose opening releases PTT; one that has not done so by the
  // deadline is left to go on (it releases PTT once it reaches the rig, and ends), and the error says that PTT may
  // still be keyed and how to release it.
  void Release(Deadline deadline) override;
  // Stopped when the rig program's end of the socket closes.
  std::stop_token Lost() const override { return ended_.get_token(); }

  // Whether the rig program released PTT by itself since the last call, a keying having outlived its time.
  bool TakeExpired();

  // The busy input the rig program opens and reads (any type but PIPE, which the caller reads itself with a
  // BusyWatch of its own), from the next start of the rig program on; NONE, as before, for none.
  void SetBusyInput(BusyInputSettings busy);
  // Asks the rig program to tell each change of the busy input and of the PTT others key (RigProtocol.h), and tells
  // `observer` each one with the time it came, from a thread of this link's: the first of each at once, and again
  // from every rig program started in place of the last. A rig program that ends is told as a lost busy input. The
  // observer must not call the link.
  // Throws TransmitError when the rig program has nothing to watch or does not answer by the deadline. Before the
  // rig program is opened, only keeps the observer: the watch is asked for as it starts.
  void WatchChannel(BusyWatch::Observer observer, Deadline deadline, std::stop_token stop);
  // The key line's keying (RigProtocol.h's send): sends the marks ahead of time and returns the request's number,
  // whose answer AwaitKeying waits for. Throws TransmitError for a rig program that is not open or has ended.
  unsigned long SendMarks(const KeyMarksText& keying);
  // The rig's keyer's keying (RigProtocol.h's morse): the same, its answer waited for by AwaitKeying.
  unsigned long SendMorse(const MorseRequest& request);
  // True once the keying has ended as sent; false at the deadline or on a stop. Throws TransmitError for an error
  // answer (a port lost mid-message) or a rig program that has ended.
  bool AwaitKeying(unsigned long number, Deadline deadline, std::stop_token stop);
  // Puts the key up at once, without waiting for the answer.
  void StopKeying();

  // The rig itself through CAT (RigProtocol.h's frequency, power and can): its frequency; its RF power as a share of
  // the transmission's (1 sets it back); whether it can set the frequency, the power, or both. Each throws
  // TransmitError with the rig program's reason, for a rig program that is not open or has ended, or for no answer
  // by the deadline; on a stop it returns without knowing.
  void SetFrequency(std::int64_t frequency_hz, Deadline deadline, std::stop_token stop);
  void SetPower(double share, Deadline deadline, std::stop_token stop);
  void CheckSets(bool frequency, std::optional<double> lowest_power_share, Deadline deadline, std::stop_token stop);

 private:
  // Sends a request and waits for its answer; throws TransmitError for an error answer, a rig program that ended,
  // or no answer by the deadline or before a stop.
  void Ask(std::string_view request, const std::string& doing, Deadline deadline, std::stop_token stop);
  // The same for a request of the rig's own, `failure` beginning the message of what it throws.
  void AskRig(std::string_view request, const std::string& failure, Deadline deadline, std::stop_token stop);
  // Ask's two halves: sends a request, returning its number (`failure` begins the message of what it throws); waits
  // for its answer (true for "ok", false at the deadline or on a stop), throwing the rig program's words after
  // `said_before` for an error answer.
  unsigned long Post(std::string_view request, const std::string& failure);
  bool Await(unsigned long number, const std::string& said_before, Deadline deadline, std::stop_token stop);
  // The next line from the rig program; nothing at the deadline or on a stop.
  std::optional<std::string> ReadLine(Deadline deadline, std::stop_token stop);
  // What becomes of a rig program that has not said it is ready by the deadline or the stop.
  enum class WhenLate {
    Kill,        // it is opening the rig for a transmission: it has keyed nothing, and what it holds goes with it
    LetRelease,  // it is releasing PTT that another left keyed: it goes on, and ends once it has
  };
  // Starts the rig program and waits until it is ready; throws TransmitError (RigRefused) otherwise.
  void Start(Deadline deadline, std::stop_token stop, WhenLate late);
  // Reads the socket on a thread of its own, until Close: the channel's changes go to the observer, every other line
  // to ReadLine; the rig program's end stops ended_.
  void Watch();
  // A line the rig program sent unrequested about the channel, told to the observer; false for any other line.
  bool TellChannelChange(std::string_view line);
  void Close();

  std::filesystem::path program_;
  PttSettings settings_;
  KeySettings key_;
  std::filesystem::path lockFolder_;
  int socket_ = -1;
  pid_t pid_ = -1;
  std::string received_;
  unsigned long lastRequest_ = 0;
  unsigned long keying_ = 0;                 // the last send or morse request
  std::optional<std::string> keyingAnswer_;  // its answer, come while another was awaited
  bool expired_ = false;
  std::stop_source ended_;  // stopped by the watch
  BusyInputSettings busy_;
  std::mutex linesMutex_;  // guards what follows, which the watch's thread fills
  std::condition_variable_any linesCame_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  std::mutex observerMutex_;  // held while the observer is told, and while it is set
  BusyWatch::Observer channelObserver_;
  std::jthread watch_;
};

// Every rig Hamlib knows, ordered by maker and model, as the rig program lists them. Throws TransmitError.
std::vector<RigModel> ListRigModels(const std::filesystem::path& program);

// The rig program installed beside the running program: in ../libexec/keyquill/ of its folder.
std::filesystem::path InstalledRigProgram();

}  // namespace transmit
