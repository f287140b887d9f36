#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace process {

// What a program run as a systemd service of Type=notify tells the service manager, through sd_notify(3): that it is
// ready, what it is doing (shown by systemctl status), that it is alive (the watchdog of WatchdogSec=) and that it is
// stopping. Where no service manager listens (no NOTIFY_SOCKET), nothing is sent. Safe to use from any thread.
class ServiceManager {
 public:
  // Reads the watchdog's interval (WATCHDOG_USEC) once.
  ServiceManager();

  // READY=1, with STATUS= `status`.
  void Ready(std::string_view status) const;
  void Status(std::string_view status) const;
  void Stopping() const;

  // How often the program must ping the watchdog, where the service manager keeps one.
  std::optional<std::chrono::microseconds> WatchdogInterval() const { return watchdogInterval_; }
  void PingWatchdog() const;

 private:
  std::optional<std::chrono::microseconds> watchdogInterval_;
};

}  // namespace process
