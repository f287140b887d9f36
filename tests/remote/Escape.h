#pragma once

#include <string>
#include <string_view>

#include "remote/Protocol.h"

namespace remote {

// An escape request: ESC and what follows it, written apart because "\x1b" runs on into the hex digits after it.
inline std::string Esc(std::string_view request) { return remote::protocol::kEscape + std::string(request); }

}  // namespace remote
