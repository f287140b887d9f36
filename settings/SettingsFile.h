#pragma once

#include <filesystem>

#include "settings/SettingsTable.h"

namespace settings {

class IniFile;

// What the window sends and how it keys it, as its settings file holds them.
struct SendingChoices {
  bool punctuation = false;
  bool standardKeying = false;
};
SendingChoices ReadSendingChoices(const IniFile& ini);

// Where the settings live, worked out afresh on every call: keyquill.ini in the user's configuration folder, or a
// settings file that already lies beside the running binary (see SettingsPathFor).
std::filesystem::path SettingsPath();

// Points SettingsPath() at a file of the user's choice (keyquill --config) instead; an empty path goes back to the
// rule above.
void UseSettingsFile(const std::filesystem::path& path);

}  // namespace settings
