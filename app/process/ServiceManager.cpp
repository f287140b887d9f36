#include "app/process/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace process {
namespace {

void Notify(const std::string& state) { sd_notify(0, state.c_str()); }

// A status is one line of the message: a line break in it would start another assignment.
std::string StatusLine(std::string_view status) {
  std::string line(status);
  std::ranges::replace_if(line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return "STATUS=" + line;
}

}  // namespace

ServiceManager::ServiceManager() {
  std::uint64_t interval_us = 0;
  if (sd_watchdog_enabled(0, &interval_us) > 0) watchdogInterval_ = std::chrono::microseconds(interval_us);
}

void ServiceManager::Ready(std::string_view status) const { Notify("READY=1\n" + StatusLine(status)); }

void ServiceManager::Status(std::string_view status) const { Notify(StatusLine(status)); }

void ServiceManager::Stopping() const { Notify("STOPPING=1"); }

void ServiceManager::PingWatchdog() const { Notify("WATCHDOG=1"); }

}  // namespace process
