// Links that another user planted in a folder every user may write to, as in /tmp: no write of the image, the
// settings or the log goes through them; the keeper's own links still lead where they lead.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "settings/FileAccess.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryFolder.h"
#include "transmit/TransmissionLog.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr std::uint8_t kImage[] = {'R', 'I', 'F', 'F'};

// Each write as the programs make it, giving the message it failed with, or "" when it was made.
struct Write {
  const char* name;
  std::function<void(const fs::path&)> to;
};

std::string MessageOf(const Write& write, const fs::path& path) {
  try {
    write.to(path);
    return "";
  } catch (const std::system_error& error) {
    return settings::file::ReasonOf(error);
  } catch (const std::exception& error) {
    return error.what();
  }
}

const Write kWrites[] = {
    {"image", [](const fs::path& p) { settings::file::WriteFile(p, kImage); }},
    {"settings",
     [](const fs::path& p) { settings::IniFile(p).WriteString(settings::kSection, settings::kTone.key, "700"); }},
    {"log", [](const fs::path& p) { transmit::AppendToLog(p, "line\n"); }},
};

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ForeignLink : public testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(shared_.Path(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(mine_);
    fs::permissions(mine_, fs::perms::owner_all);
    std::ofstream(victim_) << "the keeper's own";
    fs::permissions(victim_, fs::perms::owner_read | fs::perms::owner_write);
  }

  // Makes the link `name` -> `target` in the shared folder as the user nobody would.
  void PlantAsNobody(const std::string& name, const fs::path& target) {
    const pid_t child = ::fork();
    if (child == 0) {
      const bool made = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                        ::symlink(target.c_str(), (shared_.Path() / name).c_str()) == 0;
      ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not make " << name;
  }

  testsupport::TemporaryFolder shared_;  // made sticky and writable by everyone, as /tmp is
  testsupport::TemporaryFolder home_;
  const fs::path mine_ = home_.Path() / "private";
  const fs::path victim_ = mine_ / "keyquill.ini";
};

TEST_F(ForeignLink, IsNeverWrittenThroughAndNothingIsCreated) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links takes root, to become the user nobody";
  struct Target {
    const char* name;
    fs::path path;
  };
  const Target targets[] = {
      {"to a file of the keeper's", victim_},
      {"dangling", mine_ / "new.wav"},
      {"to a folder", mine_},
  };
  for (const Write& write : kWrites) {
    for (const Target& target : targets) {
      const std::string link = std::string(write.name) + "-" + std::to_string(&target - targets);
      PlantAsNobody(link, target.path);
      const std::string message = MessageOf(write, shared_.Path() / link);
      EXPECT_NE(message.find((shared_.Path() / link).string() + " is a symbolic link of user nobody's"),
                std::string::npos)
          << write.name << ", " << target.name << ": " << message;
      EXPECT_EQ(testsupport::ReadFile(victim_), "the keeper's own") << write.name << ", " << target.name;
      EXPECT_EQ(NamesIn(mine_), std::set<std::string>{"keyquill.ini"}) << write.name << ", " << target.name;
      EXPECT_TRUE(fs::is_symlink(shared_.Path() / link));
    }
  }
}

// A dotfile in a home folder that leads elsewhere, and the keeper's own link in the shared folder.
TEST_F(ForeignLink, TheKeepersOwnLinksAreFollowed) {
  for (const Write& write : kWrites) {
    const fs::path leadsTo = mine_ / (std::string(write.name) + ".file");
    for (const fs::path& link : {home_.Path() / (std::string(".") + write.name), shared_.Path() / write.name}) {
      fs::create_symlink(leadsTo, link);
      EXPECT_EQ(MessageOf(write, link), "") << write.name << " through " << link;
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_TRUE(fs::is_regular_file(leadsTo)) << write.name << " through " << link;
      fs::remove(leadsTo);
    }
  }
}

}  // namespace
