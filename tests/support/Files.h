#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The whole of a file, byte for byte; empty if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The lines of a text, without their line ends; a last line without one counts.
std::vector<std::string> Lines(const std::string& text);

}  // namespace testsupport
