#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace settings {

// The step at which every following write fails, as a full disk or a failing device would make it fail. Only tests
// set anything but None: running as root, they cannot make the system refuse a flush or a rename.
enum class WriteStep { None, Flush, Rename };
void FailWritesAt(WriteStep step);

// Every function here throws std::system_error, its code the system's reason, when it cannot do what it says.
namespace file {

// How long an update waits for another process's update of the same file to end before it fails.
inline constexpr std::chrono::seconds kLockWait{3};

// The bytes of the regular file at `path` (through its symbolic links), or nothing when it does not exist. A pipe,
// a device or a folder is refused without waiting for a writer or touching the device.
std::optional<std::string> ReadAll(const std::filesystem::path& path);

// Replaces the regular file at `path` (through its symbolic links, which stay links; created, with its folders, as
// needed) with what `change` makes of its present bytes (empty for a new file), whole or not at all, as Replace
// does. Updates of one file by any number of processes take turns, so no update works from bytes another one is
// replacing; one that cannot have its turn within kLockWait fails. A path that leads to anything but a regular file
// is never written through.
void Update(const std::filesystem::path& path, const std::function<std::string(std::string_view)>& change);

// Takes the exclusive lock on `fd`, waiting for another holder to let go until `deadline`; then throws
// std::system_error with ETIMEDOUT.
void LockBefore(int fd, std::chrono::steady_clock::time_point deadline);

// Writes every byte to the descriptor, a pipe's short writes and interruptions included; throws std::system_error
// with the errno of the write that failed.
void WriteAll(int fd, std::string_view bytes);
void WriteAll(int fd, std::span<const std::uint8_t> bytes);

// Writes `bytes` to `path` as a saved file is expected to be written. A device or a pipe (/dev/null, a FIFO a
// controller reads) is written into, since a plain file must not take its place. A symbolic link stays a link,
// dangling or not: the file it leads to is replaced or created. Anything else is replaced whole or not at all.
// Missing folders are not created.
void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The same for bytes made a piece at a time: `next` gives each piece in turn, and an empty one at the end.
using Pieces = std::function<std::span<const std::uint8_t>()>;
void WriteFile(const std::filesystem::path& path, const Pieces& next);

// Replaces the file `target` (not a link) whole with `content`, or leaves it as it was: the content goes to a new
// file in the same folder, takes the old one's permission bits and owner, is flushed to disk and renamed over it.
// That temporary file's name fits wherever the target's does; those that killed writes left in the folder go.
void Replace(const std::filesystem::path& target, std::string_view content);

}  // namespace file
}  // namespace settings
