#include "settings/Quoted.h"

namespace settings {
namespace {

std::string Cut(std::string_view value, std::string_view quote) {
  if (value.size() <= kLongestQuotedBytes) return std::string(quote) + std::string(value) + std::string(quote);
  std::size_t kept = kLongestQuotedBytes;
  // Not inside a UTF-8 character, which would leave a byte no terminal can show.
  while (kept > 0 && (static_cast<unsigned char>(value[kept]) & 0xC0) == 0x80) --kept;
  return std::string(quote) + std::string(value.substr(0, kept)) + "…" + std::string(quote) + " (" +
         std::to_string(value.size() - kept) + " more bytes)";
}

}  // namespace

std::string Quoted(std::string_view value) { return Cut(value, "\""); }

std::string Shortened(std::string_view value) { return Cut(value, ""); }

}  // namespace settings
