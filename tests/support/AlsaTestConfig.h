#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// ALSA configuration text for a PCM that plays nothing and writes every sample played to it, as raw bytes, into
// `file`. Use "!default" as the name to replace the default PCM. A description makes the PCM a listed device.
std::string FileCapturePcm(std::string_view pcm_name, const std::filesystem::path& file,
                           std::string_view description = {});

// ALSA configuration text for a PCM of the given definition ("type hw card 7"), listed with `description`.
std::string DescribedPcm(std::string_view pcm_name, std::string_view definition, std::string_view description);

// Makes this process's ALSA read ALSA's own definitions without the system's and the user's configuration files
// (tests/support/alsa-base.conf), followed by `definitions` (written to `file`), until destroyed. ALSA keeps its
// configuration once read, so it is dropped on both ends; no PCM may be open then.
class ScopedAlsaConfig {
 public:
  ScopedAlsaConfig(const std::filesystem::path& file, std::string_view definitions);
  ~ScopedAlsaConfig();
  ScopedAlsaConfig(const ScopedAlsaConfig&) = delete;
  ScopedAlsaConfig& operator=(const ScopedAlsaConfig&) = delete;

 private:
  std::optional<std::string> previous_path_;
};

}  // namespace testsupport
