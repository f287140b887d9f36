#pragma once

// keyquill-beacon --listen: how the beacon tells of the loggers' messages (remote/Loggers.h) that its transmitter
// keys beside the identification. A line for each message on standard output, what went wrong on standard error,
// and the status line says when a logger keyed last.

#include "app/beacon/Beacon.h"
#include "remote/Loggers.h"

namespace beacon {

remote::Observers LoggersReport(StatusLine& status);

}  // namespace beacon
