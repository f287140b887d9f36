#include "audio/Alsa.h"

#include <dlfcn.h>

#include <string>

#include "audio/Playback.h"

namespace audio {
namespace {

// The name its package installs it under; the 2 is the interface of the functions that Alsa.h lists.
constexpr const char* kLibraryName = "libasound.so.2";

AlsaLibrary Open() {
  // Never closed: its plugins and the sound server's client threads live as long as the program.
  void* const library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw PlaybackError(std::string("The sound library could not be loaded: ") + dlerror());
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

}  // namespace audio
