/*
 * Tests how settings files are read and written when the system around them gets in the way:
 * competing processes, held locks, oversized files, paths that name something else, killed
 * writers, long names. Each test works on real files in the fixture's own folder, going through
 * IniFile for key updates or calling the file functions directly. Another writer is played by a
 * forked child or by a HeldLock. Most tests then compare bytes on disk, and several the folder's
 * listing, so that a leftover temporary file fails them.
 */
#include "settings/FileAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

// Runs `work` in a child process and gives its wait status.
int InChild(const std::function<void()>& work) {
  // The child leaves by _exit on both paths. An exception or a return would carry it back into the
  // test runner, where it would go on as a second copy of the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  // This is the raw wait status, not an exit code, so that a caller can tell death by a signal
  // from an ordinary exit.
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A lock on a file as another writer would hold it, released on destruction.
class HeldLock {
 public:
  // A flock belongs to the open file description, so this one shuts out other opens of the file
  // even in the same process. The file must exist, as nothing here creates it.
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  // Closing the descriptor is what drops the lock.
  ~HeldLock() { ::close(fd_); }
  // A copy would close the same descriptor, releasing the lock while the other object still counts
  // on it.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

class FileAccessTest : public TempFolder {
 protected:
  fs::path ini() const { return folder() / "keyquill.ini"; }
};

TEST_F(FileAccessTest, WritersInSeveralProcessesKeepEveryKey) {
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 20;
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // InChild would not do here: it waits for its child, and the writers must overlap.
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        IniFile file(ini());
        for (int key = 0; key < kKeysEach; ++key) {
          // Names are distinct across writers, Key0_0 to Key3_19, so 80 keys must survive. An
          // update made from a stale copy of the file would drop some of them.
          file.WriteInteger(kSection, "Key" + std::to_string(writer) + "_" + std::to_string(key), key);
        }
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(child);
  }
  // Waiting starts once all writers are running, and the file is read after the last has ended.
  for (const pid_t writer : writers) {
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  const IniFile file(ini());
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int key = 0; key < kKeysEach; ++key) {
      const std::string name = "Key" + std::to_string(writer) + "_" + std::to_string(key);
      // Values run from 0 to 19, so the fallback -1 can mean only a lost key.
      EXPECT_EQ(file.ReadInteger(kSection, name, -1), key) << name;
    }
  }
  EXPECT_EQ(NamesIn(folder()), std::set<std::string>{"keyquill.ini"});
}

TEST_F(FileAccessTest, AWriteThatCannotHaveItsTurnFailsAndChangesNothing) {
  const std::string before = "[Keyquill]\nTone=900\n";
  WriteBytes(ini(), before);
  {
    const HeldLock otherWriter(ini());
    const auto started = std::chrono::steady_clock::now();
    try {
      IniFile(ini()).WriteInteger(kSection, kTone.key, 1000);
      FAIL() << "the write succeeded";
    } catch (const WriteError& error) {
      EXPECT_EQ(error.what(), "Unable to write to " + ini().string());
    }
    // The write may not give up early: it has to have waited at least kLockWait for its turn.
    EXPECT_GE(std::chrono::steady_clock::now() - started, file::kLockWait);
    EXPECT_EQ(ReadBytes(ini()), before);
  }
  // The block's end released the lock, and the same write now goes through.
  IniFile(ini()).WriteInteger(kSection, kTone.key, 1000);
  EXPECT_EQ(ReadBytes(ini()), "[Keyquill]\nTone=1000\n");
}

TEST_F(FileAccessTest, AWriteWaitsForTheOneBeforeIt) {
  WriteBytes(ini(), "[Keyquill]\nTone=900\n");
  // Declared outside the block because a future from std::async waits for its task when destroyed.
  // Inside, it would go before the lock declared ahead of it and wait for a write that the lock
  // holds up.
  std::future<void> write;
  {
    const HeldLock otherWriter(ini());
    write = std::async(std::launch::async, [this] { IniFile(ini()).WriteInteger(kSection, kTone.key, 1000); });
    // Still unfinished after 200 ms means the write is waiting. This needs kLockWait to be longer
    // than that, or the write would have failed by now.
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(ReadBytes(ini()), "[Keyquill]\nTone=900\n");
  }
  // Rethrows whatever the write threw, so a write that gave up fails the test here.
  write.get();
  EXPECT_EQ(ReadBytes(ini()), "[Keyquill]\nTone=1000\n");
}

// A huge file named by mistake is refused once the limit is passed, not read whole into memory; the update of one
// changes nothing.
TEST_F(FileAccessTest, AFileLargerThanTheLimitIsRefusedNamingTheLimit) {
  struct Case {
    std::size_t byteCount;
    bool refused;
  };
  // The limit itself is still read, one byte more is refused, and 1 GiB stands for the huge file.
  const Case cases[] = {
      {file::kLargestReadBytes, false}, {file::kLargestReadBytes + 1, true}, {std::size_t{1} << 30, true}};
  for (const Case& c : cases) {
    WriteBytes(ini(), "");
    ASSERT_EQ(::truncate(ini().c_str(), static_cast<off_t>(c.byteCount)), 0);  // sparse: no disk needed
    try {
      EXPECT_EQ(file::ReadAll(ini())->size(), c.byteCount);
      EXPECT_FALSE(c.refused) << c.byteCount;
    } catch (const file::Refused& refused) {
      EXPECT_TRUE(c.refused) << c.byteCount;
      EXPECT_EQ(refused.Reason(),
                "it holds more than 1 MB, the most a settings file is read for; is it the right file?");
    }
    if (c.refused) {
      // An update has to read the file first, so the refusal reaches the caller as a WriteError.
      // The unchanged size shows that no short new file took its place.
      EXPECT_THROW(IniFile(ini()).WriteInteger(kSection, kTone.key, 1000), WriteError);
      EXPECT_EQ(fs::file_size(ini()), c.byteCount);
    }
  }
}

// What the settings path may name besides a regular file. Each reads as missing at once and is never written
// through.
struct NotAFile {
  // Also becomes the end of the test's name, so it has to be letters, digits or underscores.
  const char* name;
  // Returns nothing because the ASSERT macros used in these functions need a void one.
  std::function<void(const fs::path&)> make;
  std::function<bool(const fs::path&)> stillThere;
};

// Found by GoogleTest through the argument's namespace, so it must stay in the same one as
// NotAFile. Without it a failure would show the object's raw bytes.
void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class NotAFileTest : public FileAccessTest, public testing::WithParamInterface<NotAFile> {};

TEST_P(NotAFileTest, ReadsAsMissingAndIsNeverWrittenThrough) {
  GetParam().make(ini());
  // Runs on a thread of its own, since a plain open of a fifo for reading blocks until a writer
  // comes, and the test must be able to notice that.
  auto read = std::async(std::launch::async, [this] { return IniFile(ini()).ReadInteger(kSection, kTone.key, -1); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Lets the blocked read go, so that the test can end.
    ::close(::open(ini().c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the read waits for a writer";
  }
  EXPECT_EQ(read.get(), -1);
  EXPECT_THROW(IniFile(ini()).WriteInteger(kSection, kTone.key, 1000), WriteError);
  EXPECT_TRUE(GetParam().stillThere(ini()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileTest,
    testing::Values(
        NotAFile{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                 [](const fs::path& p) { return fs::is_fifo(p); }},
        NotAFile{"LinkToFifo",
                 [](const fs::path& p) {
                   // The link's target is relative and so resolves from the link's own folder,
                   // where the fifo is made.
                   ASSERT_EQ(::mkfifo((p.parent_path() / "pipe").c_str(), 0600), 0);
                   fs::create_symlink("pipe", p);
                 },
                 [](const fs::path& p) { return fs::is_symlink(p) && fs::is_fifo(p.parent_path() / "pipe"); }},
        NotAFile{"Folder", [](const fs::path& p) { fs::create_directory(p); },
                 [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }}),
    [](const testing::TestParamInfo<NotAFile>& info) { return info.param.name; });

// A writer killed in the middle of its write, by the size limit it was given, leaves its temporary file behind.
fs::path LeftByAKilledWriter(const fs::path& folder) {
  // The limits are set in a child because they hold for a whole process, and a lowered hard limit
  // cannot be raised again without privilege.
  const int status = InChild([&] {
    // SIGXFSZ dumps core by default; a limit of zero keeps a core file from being written.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit small{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // 1048576 bytes against a limit of 65536: the signal comes with about a sixteenth written, and
    // no destructor runs to remove the temporary file.
    file::Replace(folder / "keyquill.ini", std::string(1 << 20, 'x'));
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".keyquill.ini")) return entry.path();
  }
  ADD_FAILURE() << "the killed writer left nothing";
  return {};
}

TEST_F(FileAccessTest, AKilledWritersFileGoesAtTheNextWriteAndALiveOnesStays) {
  // Must come before the look-alikes are written: three of them also begin with ".keyquill.ini"
  // and could be taken for the leftover.
  const fs::path left = LeftByAKilledWriter(folder());
  ASSERT_FALSE(left.empty());
  // Other programs' files, however alike.
  const std::set<std::string> others{".keyquill.ini.swp", ".keyquill.ini.AbC123", ".keyquill.ini.tmp-123-0",
                                     "keyquill.ini.keyquill-part-AbCd1234", ".x.keyquill-part-AbC_1234"};
  for (const std::string& name : others) WriteBytes(folder() / name, "theirs");

  {
    // The lock on the temporary file is what marks its writer as alive, so holding it must keep
    // the file from being cleared away.
    const HeldLock liveWriter(left);
    IniFile(ini()).WriteInteger(kSection, kTone.key, 1000);
    EXPECT_TRUE(fs::exists(left)) << "a live writer's file was removed";
  }
  // Writing a different settings file clears the leftover too, so the clearing goes by folder and
  // not by the file being written.
  IniFile(folder() / "other.ini").WriteInteger(kSection, kTone.key, 1000);
  EXPECT_FALSE(fs::exists(left));
  std::set<std::string> expected = others;
  expected.insert({"keyquill.ini", "other.ini"});
  EXPECT_EQ(NamesIn(folder()), expected);
}

// A large image on 4096-byte boundaries goes to the disk by direct I/O, what follows its last whole block as usual;
// one off the boundaries, or smaller, goes as usual throughout. Each arrives byte for byte.
TEST_F(FileAccessTest, LargeWritesArriveByteForByteOnAndOffBlockBoundaries) {
  constexpr std::size_t kBlockBytes = 4096;
  constexpr std::size_t kMegabyte = 1 << 20;
  // aligned_alloc wants a size that is a multiple of the alignment, as 4 MiB is of 4096, and its
  // memory goes back through free, hence the deleter.
  const std::unique_ptr<char, decltype(&std::free)> memory(
      static_cast<char*>(std::aligned_alloc(kBlockBytes, 4 * kMegabyte)), std::free);
  ASSERT_NE(memory, nullptr);
  // 251 is prime: a block written at the wrong place shows.
  for (std::size_t i = 0; i < 4 * kMegabyte; ++i) memory.get()[i] = static_cast<char>(i % 251);
  struct Case {
    std::size_t offset;
    std::size_t byteCount;
  };
  // In order: whole blocks and a tail of one byte, no tail, the longest tail of 4095 bytes, one
  // byte short of a megabyte, and a start one byte off the boundary.
  const Case cases[] = {{0, 3 * kMegabyte + 1}, {0, kMegabyte}, {0, kMegabyte + kBlockBytes - 1},
                        {0, kMegabyte - 1}, {1, kMegabyte + kBlockBytes}};
  const fs::path path = folder() / "long.wav";
  for (const Case& c : cases) {
    // A view and not a copy, as a copy would have an alignment of its own and the offset would no
    // longer matter.
    const std::string_view bytes(memory.get() + c.offset, c.byteCount);
    file::WriteFile(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes.
    EXPECT_TRUE(ReadBytes(path) == bytes) << c.offset << " + " << c.byteCount;
  }
  EXPECT_EQ(NamesIn(folder()), std::set<std::string>{"long.wav"});
}

// Saving a file: what is at the path, and what must hold after writing "new" to it.
struct SaveCase {
  const char* name;
  std::function<fs::path(const fs::path& folder)> prepare;  // gives the path written to
  // Given the folder and not the path, as the bytes may land elsewhere, such as at the end of a
  // link.
  std::function<void(const fs::path& folder)> check;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class WriteFileTest : public FileAccessTest, public testing::WithParamInterface<SaveCase> {};

// An array of characters, since the literal "new" would bring a fourth, zero byte.
constexpr std::uint8_t kNew[] = {'n', 'e', 'w'};

TEST_P(WriteFileTest, WritesAsASavedFileIsExpectedTo) {
  const fs::path path = GetParam().prepare(folder());
  file::WriteFile(path, kNew);
  GetParam().check(folder());
}

// 255 bytes: "e" after 127 two-byte letters.
std::string LongUtf8Name() {
  // The letters start at even offsets, so cutting the name at an odd byte count, say 201, would
  // split one and leave invalid UTF-8.
  std::string name;
  for (int i = 0; i < 127; ++i) name += "\u00e9";
  return name + "e";
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 gives 0600.
  return status.st_mode & 07777;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WriteFileTest,
    testing::Values(
        SaveCase{"DanglingLinkStaysALink",
                 [](const fs::path& f) {
                   // The link dangles because sos.wav is missing, while its folder is there; the
                   // write has to create the file at the link's end.
                   fs::create_symlink("ids/sos.wav", f / "current.wav");
                   fs::create_directory(f / "ids");
                   return f / "current.wav";
                 },
                 [](const fs::path& f) {
                   EXPECT_TRUE(fs::is_symlink(f / "current.wav"));
                   EXPECT_EQ(TempFolder::ReadBytes(f / "ids" / "sos.wav"), "new");
                 }},
        SaveCase{"ModeKept",
                 [](const fs::path& f) {
                   TempFolder::WriteBytes(f / "private.wav", "old");
                   ::chmod((f / "private.wav").c_str(), 0600);
                   return f / "private.wav";
                 },
                 [](const fs::path& f) {
                   EXPECT_EQ(ModeOf(f / "private.wav"), 0600u);
                   EXPECT_EQ(TempFolder::ReadBytes(f / "private.wav"), "new");
                 }},
        SaveCase{"LongestName", [](const fs::path& f) { return f / std::string(255, 'n'); },
                 [](const fs::path& f) {
                   EXPECT_EQ(TempFolder::ReadBytes(f / std::string(255, 'n')), "new");
                   // A temporary name made of the whole target name and more would pass the usual
                   // limit of 255 bytes, so this save works only if the name is shortened.
                   EXPECT_EQ(TempFolder::NamesIn(f), std::set<std::string>{std::string(255, 'n')});
                 }},
        SaveCase{"LongestNameInUtf8", [](const fs::path& f) { return f / LongUtf8Name(); },
                 [](const fs::path& f) {
                   EXPECT_EQ(TempFolder::ReadBytes(f / LongUtf8Name()), "new");
                   EXPECT_EQ(TempFolder::NamesIn(f), std::set<std::string>{LongUtf8Name()});
                 }}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace settings
