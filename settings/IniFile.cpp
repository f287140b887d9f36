#include "settings/IniFile.h"

#include <string>
#include <system_error>
#include <utility>

#include "settings/FileAccess.h"
#include "settings/IniText.h"

namespace settings {
namespace {

// A file that cannot be read, or is no regular file, reads like a missing one: every read then gives its default.
std::string ContentOrEmpty(const std::filesystem::path& path) {
  try {
    return file::ReadAll(path).value_or(std::string());
  } catch (const std::system_error&) {
    return std::string();
  }
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const std::optional<std::string> text = ini::FindValue(ContentOrEmpty(path_), section, key);
  return text ? ini::ToInteger(*text, defaultValue) : defaultValue;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  return ini::FindValue(ContentOrEmpty(path_), section, key).value_or(std::string(defaultValue));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Change change{std::string(section), std::string(key), std::string(value)};
  if (held_) {
    held_->push_back(std::move(change));
    return;
  }
  Replace({std::move(change)});
}

void IniFile::WriteTogether(const std::function<void()>& writes) {
  if (held_) {
    writes();
    return;
  }
  held_.emplace();
  std::vector<Change> changes;
  try {
    writes();
    changes = std::move(*held_);
  } catch (...) {
    held_.reset();
    throw;
  }
  held_.reset();
  if (!changes.empty()) Replace(changes);
}

void IniFile::Replace(const std::vector<Change>& changes) {
  try {
    // A file that exists but cannot be read must not be replaced by one holding these keys alone: Update fails.
    file::Update(path_, [&](std::string_view content) {
      std::string text(content);
      for (const Change& change : changes) text = ini::WithValue(text, change.section, change.key, change.value);
      return text;
    });
  } catch (const std::exception& failure) {
    std::error_code noCurrentFolder;
    const std::filesystem::path fullPath = std::filesystem::absolute(path_, noCurrentFolder);
    std::string message = "Unable to write to " + (noCurrentFolder ? path_ : fullPath).string();
    // The system's own words say little more than the line above; this program's reasons say what to do.
    if (const auto* refused = dynamic_cast<const file::Refused*>(&failure)) message += ": " + refused->Reason();
    throw WriteError(message);
  }
}

}  // namespace settings
