#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// A write that could not replace the file; what() is "Unable to write to <full path>".
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One INI file, opened afresh for every read and write and never held open. Section and key names match
// regardless of letter case. A write replaces the whole file or, failing, leaves it untouched and throws WriteError.
class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Makes every write that `writes` makes through this object, however many keys, in one replace of the file once
  // it has returned: a reader, or a crash at any moment, finds the file as it was or with all of them, never with
  // some. Reads meanwhile see the file as it stands. Writes together inside writes together join the outer ones. If
  // `writes` throws, nothing is written and the exception goes on.
  void WriteTogether(const std::function<void()>& writes);

  const std::filesystem::path& FileName() const { return path_; }

 private:
  struct Change {
    std::string section;
    std::string key;
    std::string value;
  };
  // Replaces the file once with the changes made, in order; throws WriteError.
  void Replace(const std::vector<Change>& changes);

  std::filesystem::path path_;
  std::optional<std::vector<Change>> held_;  // while writes are made together
};

}  // namespace settings
