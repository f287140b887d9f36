#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

  const std::filesystem::path& FileName() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace settings
