#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace beacontest {

// The service manager as a program run by systemd with Type=notify sees it: NOTIFY_SOCKET names a datagram socket
// of the test's, which keeps every message with the time it came, and WATCHDOG_USEC the watchdog's interval, if one
// is given. Both are set in this process's environment, for the children it starts, while the object lives.
class FakeServiceManager {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  struct Message {
    TimePoint time;
    std::vector<std::string> assignments;  // "READY=1", "STATUS=..."
  };

  FakeServiceManager(const std::filesystem::path& folder, std::optional<std::chrono::microseconds> watchdog);
  ~FakeServiceManager();
  FakeServiceManager(const FakeServiceManager&) = delete;
  FakeServiceManager& operator=(const FakeServiceManager&) = delete;

  std::vector<Message> Messages() const;
  // When each message that holds `assignment` came.
  std::vector<TimePoint> Times(std::string_view assignment) const;
  // Every STATUS= value, in order.
  std::vector<std::string> Statuses() const;

 private:
  void Read(std::stop_token stop);

  int socket_ = -1;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  std::jthread reader_;
};

}  // namespace beacontest
