#include "settings/SettingsFile.h"
#include "settings/SettingsLocation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "settings/IniFile.h"

namespace settings {
namespace {

std::mutex overrideMutex;
std::filesystem::path overridePath;

// The folder can take a new file and an existing settings file can be replaced by this user.
bool CanWriteBeside(const std::filesystem::path& file) {
  if (::access(file.parent_path().c_str(), W_OK | X_OK) != 0) return false;
  return ::access(file.c_str(), F_OK) != 0 || ::access(file.c_str(), W_OK) == 0;
}

// The system's own program folders, which a package installs into: no user's settings belong there, not even
// root's, who could write them.
bool IsSystemProgramFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ignored);
  if (real.empty()) return false;
  for (const char* system : {"/usr/bin", "/usr/local/bin", "/usr/games", "/usr/local/games", "/bin"}) {
    if (real == std::filesystem::weakly_canonical(system, ignored)) return true;
  }
  return false;
}

std::filesystem::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, as the XDG rules ask, else
// ~/.config.
std::filesystem::path UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  return HomeFolder() / ".config";
}

}  // namespace

SendingChoices ReadSendingChoices(const IniFile& ini) {
  const std::optional<std::size_t> keying = kKeying.Find(ini.ReadString(kSection, kKeying.key, ""));
  return {ini.ReadInteger(kSection, kPunctuation, 0) != 0, keying == 1};
}

std::filesystem::path SettingsPath() {
  {
    const std::lock_guard lock(overrideMutex);
    if (!overridePath.empty()) return overridePath;
  }
  return SettingsPathFor(RunningBinary());
}

std::filesystem::path SettingsPathFor(const std::filesystem::path& binary) {
  // Only a file that is there already: a copy that kept its settings beside itself keeps them, but no new file is
  // made there, so that the window, wherever it is installed, and the user's service share the user's file.
  if (!binary.empty()) {
    std::filesystem::path beside = binary;
    beside.replace_extension(".ini");
    std::error_code ignored;
    if (!IsSystemProgramFolder(binary.parent_path()) && std::filesystem::is_regular_file(beside, ignored) &&
        CanWriteBeside(beside))
      return beside;
  }
  return UserConfigFolder() / "keyquill" / "keyquill.ini";
}

std::filesystem::path RunningBinary() {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : binary;
}

void UseSettingsFile(const std::filesystem::path& path) {
  const std::lock_guard lock(overrideMutex);
  overridePath = path;
}

}  // namespace settings
