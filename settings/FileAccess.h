#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace settings {

// The step at which every following write fails, as a full disk or a failing device would make it fail. Only tests
// set anything but None: running as root, they cannot make the system refuse a flush or a rename.
enum class WriteStep { None, Flush, Rename };
void FailWritesAt(WriteStep step);

// Every function here throws std::system_error, its code the system's reason, when it cannot do what it says.
namespace file {

// A file refused for a reason of this program's own, not the system's: a link another user controls, a file too
// large to read, a pipe or a device where a file is to be saved. Reason() says it in words that name the file.
class Refused : public std::system_error {
 public:
  Refused(int error, std::string reason);
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The reason a file could not be used, as a message says it: Refused's own words, or the system's.
std::string ReasonOf(const std::system_error& error);

// "user NAME", or "user NUMBER" for a user the system has no name for, as messages name a file's owner.
std::string UserName(uid_t user);

// The most a file that is read whole may hold (a settings file holds some hundred bytes), so that a huge file
// named by mistake is refused, naming this figure, instead of filling the memory.
inline constexpr std::size_t kLargestReadBytes = std::size_t{1} << 20;

// What `path` names once its symbolic links are followed, a dangling link's target included. A link is followed
// only where the kernel's rule for protected links (fs.protected_symlinks) would follow it: where it belongs to the
// user running the program, or its folder is not both sticky and writable by every user, or the link's owner owns
// that folder. Any other link, one that another user planted in /tmp say, throws Refused naming it and its owner.
// Every write goes through here: its links are resolved by this program, so the kernel's rule could not protect it.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// How long an update waits for another process's update of the same file to end before it fails.
inline constexpr std::chrono::seconds kLockWait{3};

// The bytes of the regular file at `path` (through its symbolic links), or nothing when it does not exist. A pipe,
// a device or a folder is refused without waiting for a writer or touching the device, a file of more than
// kLargestReadBytes with Refused.
std::optional<std::string> ReadAll(const std::filesystem::path& path);

// Replaces the regular file at `path` (through the symbolic links FollowLinks follows, which stay links; created,
// with its folders, as needed) with what `change` makes of its present bytes (empty for a new file), whole or not
// at all, as Replace does. Updates of one file by any number of processes take turns, so no update works from bytes another one is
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

// Writes `bytes` to `path` as a saved file is expected to be written: replaced whole or not at all. A symbolic link
// that FollowLinks follows stays a link, dangling or not: the file it leads to is replaced or created. A device or
// a pipe is refused (Refused, ENXIO) without being opened: a pipe without a reader would hold the write for ever,
// and a plain file must not take its place. Missing folders are not created.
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
