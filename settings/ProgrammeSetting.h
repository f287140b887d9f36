#pragma once

// The beacon programme as a settings file or the command line names it: a file holding its written form, or the
// Programme setting, which holds the written form in one value or the absolute path of such a file. The window and
// keyquill-beacon read it alike.

#include <filesystem>
#include <string>

#include "synthesis/Programme.h"

namespace settings {

// The programme the file at `path` holds, read to at most kLongestWrittenProgramme bytes. Throws ProgrammeError,
// naming the file, for one that cannot be read or does not hold a programme.
synthesis::Programme ReadProgrammeFile(const std::string& path);

// The programme a Programme setting's `value` gives (not empty), read from its file where it names one. Throws
// ProgrammeError naming the setting in `settings_file` and what is wrong with it.
synthesis::Programme ProgrammeOfSetting(const std::string& value, const std::filesystem::path& settings_file);

// Whether the Programme setting's `value` names a file rather than holding the programme.
bool NamesAFile(const std::string& value);

}  // namespace settings
