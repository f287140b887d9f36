#include "tests/support/AlsaTestConfig.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

// An ALSA configuration string: double quotes, with a backslash before quotes and backslashes.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A PCM's definition, listed with `description` where there is one.
std::string Pcm(std::string_view pcm_name, std::string_view definition, std::string_view description) {
  std::string text = "pcm." + std::string(pcm_name) + " {\n" + std::string(definition);
  if (!description.empty()) text += "  hint { show on description " + Quoted(description) + " }\n";
  return text + "}\n";
}

}  // namespace

std::string FileCapturePcm(std::string_view pcm_name, const std::filesystem::path& file, std::string_view description) {
  // The null slave takes the samples as fast as they come, so a capture runs at computer speed, not in real time.
  return Pcm(pcm_name,
             "  type file\n"
             "  slave.pcm \"null\"\n"
             "  file " + Quoted(file.string()) + "\n"
             "  format \"raw\"\n",
             description);
}

std::string DescribedPcm(std::string_view pcm_name, std::string_view definition, std::string_view description) {
  return Pcm(pcm_name, "  " + std::string(definition) + "\n", description);
}

ScopedAlsaConfig::ScopedAlsaConfig(const std::filesystem::path& file, std::string_view definitions) {
  std::ofstream out(file);
  out << "<" KEYQUILL_ALSA_BASE_CONFIG ">\n" << definitions;
  out.close();
  if (!out) throw std::runtime_error("cannot write the ALSA configuration " + file.string());

  if (const char* previous = std::getenv("ALSA_CONFIG_PATH")) previous_path_ = previous;
  setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
  snd_config_update_free_global();
}

ScopedAlsaConfig::~ScopedAlsaConfig() {
  if (previous_path_) {
    setenv("ALSA_CONFIG_PATH", previous_path_->c_str(), 1);
  } else {
    unsetenv("ALSA_CONFIG_PATH");
  }
  snd_config_update_free_global();
}

}  // namespace testsupport
