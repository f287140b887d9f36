#include "settings/SettingsFile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "TempFolder.h"
#include "settings/IniFile.h"
#include "settings/SettingsLocation.h"

namespace settings {
namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before Set runs, since setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  // Nothing here means the variable was unset, which is not the same as empty: the destructor then
  // unsets it again.
  std::optional<std::string> old_;
};

class SettingsPathTest : public TempFolder {
 protected:
  // The fixture only names this folder and xdg(); neither exists until something creates it.
  std::filesystem::path home() const { return folder() / "home"; }
  std::filesystem::path xdg() const { return folder() / "xdg"; }
};

TEST_F(SettingsPathTest, TheRunningBinarysRuleUnlessAFileIsChosen) {
  const std::filesystem::path expected = SettingsPathFor(std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(SettingsPath(), expected);
  UseSettingsFile(folder() / "chosen.ini");
  EXPECT_EQ(SettingsPath(), folder() / "chosen.ini");
  UseSettingsFile({});
  EXPECT_EQ(SettingsPath(), expected);
}

struct LocationCase {
  std::string name;
  std::string binary;                  // relative to the test's folder; "bin" exists and can be written
  bool fileBeside;                     // a settings file lies beside the binary already
  std::optional<std::string> xdg;      // relative to the test's folder when not absolute
  std::string expected;                // relative to the test's folder
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of its raw bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationTest : public SettingsPathTest, public testing::WithParamInterface<LocationCase> {};

TEST_P(LocationTest, ChoosesTheFolder) {
  std::filesystem::create_directory(folder() / "bin");
  const LocationCase& c = GetParam();
  if (c.fileBeside) {
    std::filesystem::path beside = folder() / c.binary;
    beside.replace_extension(".ini");
    std::filesystem::create_directories(beside.parent_path());
    WriteBytes(beside, "[Keyquill]\n");
  }
  const ScopedEnv homeEnv("HOME", home().string());
  const ScopedEnv xdgEnv("XDG_CONFIG_HOME",
                         c.xdg && !c.xdg->empty() && c.xdg->front() != '.' ? (folder() / *c.xdg).string() : c.xdg);
  EXPECT_EQ(SettingsPathFor(folder() / c.binary), folder() / c.expected);
}

// A program in a folder it may write, a build's or one installed with a prefix in the home folder (cmake --install
// --prefix ~/.local), uses the user's file as an installed one does, so that the user's service reads what the window
// wrote; a copy that kept its settings beside itself keeps them.
INSTANTIATE_TEST_SUITE_P(
    Rules, LocationTest,
    testing::Values(
        LocationCase{"WritableFolderUsesXdg", "bin/keyquill", false, "xdg", "xdg/keyquill/keyquill.ini"},
        LocationCase{"HomePrefixUsesXdgUnset", "home/.local/bin/keyquill", false, std::nullopt,
                     "home/.config/keyquill/keyquill.ini"},
        LocationCase{"AFileBesideIsKept", "bin/keyquill", true, "xdg", "bin/keyquill.ini"},
        LocationCase{"AFileBesideWithTheExtensionReplaced", "bin/keyquill.bin", true, "xdg", "bin/keyquill.ini"},
        LocationCase{"FolderMissingUsesXdg", "gone/keyquill", false, "xdg", "xdg/keyquill/keyquill.ini"},
        LocationCase{"XdgUnsetUsesHome", "gone/keyquill", false, std::nullopt, "home/.config/keyquill/keyquill.ini"},
        LocationCase{"XdgEmptyUsesHome", "gone/keyquill", false, "", "home/.config/keyquill/keyquill.ini"},
        LocationCase{"XdgRelativeUsesHome", "gone/keyquill", false, "./relative", "home/.config/keyquill/keyquill.ini"}),
    [](const testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

TEST_F(SettingsPathTest, FallbackFolderIsCreatedOnWrite) {
  const ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg().string());
  // Neither "gone" nor xdg() exists, so the path falls back and the write has to create both xdg()
  // and the folder below it.
  IniFile file(SettingsPathFor(folder() / "gone" / "keyquill"));
  file.WriteInteger(kSection, kTone.key, 1000);
  EXPECT_EQ(ReadBytes(xdg() / "keyquill" / "keyquill.ini"), "[Keyquill]\nTone=1000\n");
  EXPECT_EQ(file.ReadInteger(kSection, kTone.key, 0), 1000);
}

TEST_F(SettingsPathTest, AnInstalledProgramKeepsItsSettingsInTheUsersFolderEvenForRoot) {
  const ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg().string());
  // Root can usually write to these folders, so a check of write access alone would put the file
  // beside the binary; the expected answer is the user's folder all the same.
  for (const char* binary : {"/usr/bin/keyquill", "/usr/local/bin/keyquill", "/bin/keyquill"}) {
    EXPECT_EQ(SettingsPathFor(binary), xdg() / "keyquill" / "keyquill.ini") << binary;
  }
}

// Runs `checks` as an ordinary user, whom a file's mode stops: here, or, where this runs as root (in a container, on
// CI), in a child process that has become "nobody" and owns `folder`. What fails in the child fails the test.
void AsOrdinaryUser(const std::filesystem::path& folder, const std::function<void()>& checks) {
  if (::geteuid() != 0) {
    checks();
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user \"nobody\" to run as";
  // mkdtemp gives the folder to its creator alone, so "nobody" could not work in it without
  // becoming its owner.
  ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << std::strerror(errno);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  ASSERT_NE(child, -1) << std::strerror(errno);
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
      std::fprintf(stderr, "cannot become nobody: %s\n", std::strerror(errno));
      ::_exit(2);
    }
    checks();
    // _exit runs no exit handlers and flushes no streams, so failure messages are flushed by hand.
    // It also keeps the child from returning into GoogleTest and removing the folder the parent
    // still uses.
    std::fflush(nullptr);
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child) << std::strerror(errno);
  // The child exits with 0 if the checks passed, 1 if one failed and 2 if it could not become
  // "nobody"; an end by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checks failed as nobody; wait status " << status;
}

TEST_F(SettingsPathTest, ReadOnlyPlacesFallBackForOrdinaryUsers) {
  const ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg().string());
  AsOrdinaryUser(folder(), [this] {
    std::filesystem::create_directory(folder() / "bin");
    std::filesystem::create_directory(folder() / "locked");
    // Two ways to be refused: in "bin" the file exists but is read-only, while in "locked" there
    // is no file and the folder's mode forbids making one.
    WriteBytes(folder() / "bin" / "keyquill.ini", "");
    ASSERT_EQ(::chmod((folder() / "bin" / "keyquill.ini").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((folder() / "locked").c_str(), 0555), 0);

    EXPECT_EQ(SettingsPathFor(folder() / "bin" / "keyquill"), xdg() / "keyquill" / "keyquill.ini");
    EXPECT_EQ(SettingsPathFor(folder() / "locked" / "keyquill"), xdg() / "keyquill" / "keyquill.ini");
    ::chmod((folder() / "locked").c_str(), 0755);
  });
}

}  // namespace
}  // namespace settings
