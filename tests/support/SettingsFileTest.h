#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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

  TemporaryFolder folder_;
  const std::filesystem::path path_ = folder_.Path() / "keyquill.ini";
};

}  // namespace testsupport
