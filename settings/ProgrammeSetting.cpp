/*
 * Turns a setting's value or a file's path into a parsed programme. ProgrammeOfSetting picks the
 * source by the value's first character, then parses the value itself or goes through
 * ReadProgrammeFile. Failures to read or parse leave as ProgrammeError, and each layer puts its
 * own context in front, so a fault in a named file is reported with the setting, the settings file
 * and the programme file.
 */
#include "settings/ProgrammeSetting.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include "settings/FileAccess.h"
#include "settings/SettingsTable.h"

namespace settings {

synthesis::Programme ReadProgrammeFile(const std::string& path) {
  std::error_code error;
  // Checked before the read, so that an oversized file is refused without being loaded. Where the
  // size cannot be had, the read below decides.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > synthesis::kLongestWrittenProgramme)
    throw synthesis::ProgrammeError("the programme file " + path + " has " + std::to_string(size) +
                                    " bytes; a programme has at most " +
                                    std::to_string(synthesis::kLongestWrittenProgramme));
  std::optional<std::string> written;
  try {
    written = file::ReadAll(path);
  } catch (const std::system_error& failure) {
    throw synthesis::ProgrammeError("cannot read the programme file " + path + ": " + failure.code().message());
  }
  if (!written) throw synthesis::ProgrammeError("the programme file " + path + " does not exist");
  try {
    return synthesis::ParseProgramme(*written);
  } catch (const synthesis::ProgrammeError& refusal) {
    throw synthesis::ProgrammeError(path + ": " + refusal.what());
  }
}

// A relative path does not count: "beacon.txt" would be parsed as programme text.
bool NamesAFile(const std::string& value) { return value.starts_with('/'); }

synthesis::Programme ProgrammeOfSetting(const std::string& value, const std::filesystem::path& settings_file) {
  try {
    return NamesAFile(value) ? ReadProgrammeFile(value) : synthesis::ParseProgramme(value);
  } catch (const synthesis::ProgrammeError& refusal) {
    throw synthesis::ProgrammeError("the " + std::string(kProgramme.key) + " setting in " + settings_file.string() +
                                    ": " + refusal.what());
  }
}

}  // namespace settings
