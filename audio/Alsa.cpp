#include "audio/Alsa.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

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

}  // namespace audio
