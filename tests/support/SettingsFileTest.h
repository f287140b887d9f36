#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// A fixture for reading and writing settings: a settings file in a folder of its own, written with what a test gives.
class SettingsFileTest : public testing::Test {
 protected:
  settings::IniFile File(const std::string& content) {
    std::ofstream(path_) << content;
    return settings::IniFile(path_);
  }

  // The warnings a reading of `content` gave: none if `say` is empty, else each of `say` within them, with the
  // file's path.
  void ExpectWarnings(const std::vector<std::string>& warnings, const std::vector<std::string>& say,
                      const std::string& content) const {
    std::string all;
    for (const std::string& warning : warnings) all += warning + "\n";
    EXPECT_EQ(all.empty(), say.empty()) << content << all;
    for (const std::string& words : say) {
      EXPECT_NE(all.find(words), std::string::npos) << content << ": " << all;
      EXPECT_NE(all.find(path_.string()), std::string::npos) << all;
    }
  }

  TemporaryFolder folder_;
  const std::filesystem::path path_ = folder_.Path() / "keyquill.ini";
};

}  // namespace testsupport
