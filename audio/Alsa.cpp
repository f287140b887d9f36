#include "audio/Alsa.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>

#include "audio/Playback.h"

namespace audio {
namespace {

// The name its package installs it under; the 2 is the interface of the functions that Alsa.h lists.
constexpr const char* kLibraryName = "libasound.so.2";

// The address space that opening a sound device may take: PulseAudio's client maps a pool of 64 MB for a stream,
// and its plugin's libraries and threads take more.
constexpr unsigned long long kSoundLibraryRoom_bytes = 128ull << 20;
constexpr unsigned long long kMegabyte_bytes = 1ull << 20;

// Messages kept of one call sequence: the first gives the detail, the others are its consequences.
constexpr std::size_t kMessagesKept = 8;

thread_local AlsaMessages* collecting = nullptr;

}  // namespace

struct AlsaMessageSink {
  // The library's error handler, in place of the one that writes to standard error.
  static void Take(const char* /*file*/, int /*line*/, const char* /*function*/, int error, const char* format, ...) {
    if (collecting == nullptr || collecting->messages_.size() >= kMessagesKept) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message = text;
    // One line: a plugin's message may end in a line break of its own.
    message.erase(std::min(message.find_first_of("\r\n"), message.size()));
    while (!message.empty() && message.back() == ' ') message.pop_back();
    // As the library's own handler puts it.
    if (error != 0) message += std::string(": ") + Alsa().snd_strerror(error);
    collecting->messages_.push_back(std::move(message));
  }
};

namespace {

AlsaLibrary Open() {
  // Never closed: its plugins and the sound server's client threads live as long as the program.
  void* const library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const std::string reason = dlerror();
    throw PlaybackError(NotEnoughMemory("load the sound library").value_or("The sound library could not be loaded") +
                        ": " + reason);
  }
  AlsaLibrary functions;
#define KEYQUILL_ALSA_LOOK_UP(name)                                                    \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, #name)); \
  if (functions.name == nullptr) throw PlaybackError(std::string(kLibraryName) + " lacks " #name);
  KEYQUILL_ALSA_FUNCTIONS(KEYQUILL_ALSA_LOOK_UP)
#undef KEYQUILL_ALSA_LOOK_UP
  functions.snd_lib_error_set_handler(&AlsaMessageSink::Take);
  return functions;
}

}  // namespace

const AlsaLibrary& Alsa() {
  static const AlsaLibrary functions = Open();
  return functions;
}

std::optional<std::string> NotEnoughMemory(std::string_view doing) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  unsigned long long size_pages = 0;
  if (!(std::ifstream("/proc/self/statm") >> size_pages)) return std::nullopt;
  const unsigned long long inUse_bytes = size_pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  if (inUse_bytes + kSoundLibraryRoom_bytes <= limit.rlim_cur) return std::nullopt;
  return "Not enough memory to " + std::string(doing) + ": " + std::to_string(limit.rlim_cur / kMegabyte_bytes) +
         " MB of address space allowed, " + std::to_string(inUse_bytes / kMegabyte_bytes) + " MB in use";
}

AlsaMessages::AlsaMessages() : outer_(collecting) { collecting = this; }

AlsaMessages::~AlsaMessages() { collecting = outer_; }

std::string AlsaMessages::TakeFirst() {
  if (collecting == nullptr || collecting->messages_.empty()) return {};
  std::string first = std::move(collecting->messages_.front());
  collecting->messages_.clear();
  return first;
}

}  // namespace audio
