#pragma once

// libasound is opened the first time sound is played or the outputs are listed, not with the program: the window
// appears without waiting for the library to load, and only a transmission, a test tone or the Sound Output dialog
// needs it.

#include <alsa/asoundlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

// Every function of libasound that the audio code calls.
#define KEYQUILL_ALSA_FUNCTIONS(FUNCTION)      \
  FUNCTION(snd_config_delete)                  \
  FUNCTION(snd_config_get_string)              \
  FUNCTION(snd_config_get_type)                \
  FUNCTION(snd_config_search)                  \
  FUNCTION(snd_config_search_definition)       \
  FUNCTION(snd_config_unref)                   \
  FUNCTION(snd_config_update_ref)              \
  FUNCTION(snd_device_name_free_hint)          \
  FUNCTION(snd_device_name_get_hint)           \
  FUNCTION(snd_device_name_hint)               \
  FUNCTION(snd_lib_error_set_handler)          \
  FUNCTION(snd_pcm_avail_update)               \
  FUNCTION(snd_pcm_close)                      \
  FUNCTION(snd_pcm_delay)                      \
  FUNCTION(snd_pcm_drain)                      \
  FUNCTION(snd_pcm_drop)                       \
  FUNCTION(snd_pcm_get_params)                 \
  FUNCTION(snd_pcm_open)                       \
  FUNCTION(snd_pcm_poll_descriptors)           \
  FUNCTION(snd_pcm_poll_descriptors_count)     \
  FUNCTION(snd_pcm_poll_descriptors_revents)   \
  FUNCTION(snd_pcm_recover)                    \
  FUNCTION(snd_pcm_set_params)                 \
  FUNCTION(snd_pcm_start)                      \
  FUNCTION(snd_pcm_state)                      \
  FUNCTION(snd_pcm_writei)                     \
  FUNCTION(snd_strerror)

struct AlsaLibrary {
#define KEYQUILL_ALSA_POINTER(name) decltype(&::name) name = nullptr;
  KEYQUILL_ALSA_FUNCTIONS(KEYQUILL_ALSA_POINTER)
#undef KEYQUILL_ALSA_POINTER
};

// The library, opened on the first call from any thread and kept open; throws PlaybackError when it or one of its
// functions cannot be found. Its own messages ("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'"), which
// it would write to standard error ahead of Keyquill's, go to the AlsaMessages that collects on the thread, and
// nowhere where none does.
const AlsaLibrary& Alsa();

// ALSA and a sound server's client library that run out of memory say other things: a device not found, an I/O error,
// a configuration "corrupted", a library that cannot be mapped. Where the process's address-space limit (RLIMIT_AS,
// as prlimit --as or systemd's LimitAS= sets it) leaves less room than they need, this is the failure's reason to give
// first: "Not enough memory to <doing>: 136 MB of address space allowed, 95 MB in use"; else nothing.
std::optional<std::string> NotEnoughMemory(std::string_view doing);

// Collects what the library says on this thread while it lives; the innermost one of a thread collects.
class AlsaMessages {
 public:
  AlsaMessages();
  ~AlsaMessages();
  AlsaMessages(const AlsaMessages&) = delete;
  AlsaMessages& operator=(const AlsaMessages&) = delete;

  // The first message collected since the last call, without ALSA's place in its source ("cannot find card '0'"),
  // or empty; the rest are dropped.
  static std::string TakeFirst();

 private:
  friend struct AlsaMessageSink;
  AlsaMessages* outer_;
  std::vector<std::string> messages_;
};

}  // namespace audio
