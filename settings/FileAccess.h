#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The step at which every following write fails, as a full disk or a failing device would make it fail. Only tests
// set anything but None: running as root, they cannot make the system refuse a flush or a rename.
enum class WriteStep { None, Flush, Rename };
void FailWritesAt(WriteStep step);

namespace file {

// The file's bytes, or nothing when it does not exist. Throws std::system_error when it exists but cannot be read.
std::optional<std::string> ReadAll(const std::filesystem::path& path);

// The file a write must replace: `path` itself, or the file its symbolic links end at, so a link stays a link.
std::filesystem::path ResolvedTarget(const std::filesystem::path& path);

// Replaces `target` whole with `content`, or throws and leaves it as it was: the content goes to a new file in the
// same folder (created as needed), is flushed to disk and renamed over the old one, keeping its permission bits.
void Replace(const std::filesystem::path& target, std::string_view content);

}  // namespace file
}  // namespace settings
