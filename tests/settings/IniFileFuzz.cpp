// Feeds arbitrary bytes to the settings file as its content, reads keys from it and writes one key, checking that
// a read never fails, that the written value reads back, and that no other line of the file changes.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/IniFile.h"
#include "settings/IniText.h"

namespace {

constexpr std::array<const char*, 4> kSections = {"Keyquill", "keyquill", "Other", ""};
constexpr std::array<const char*, 5> kKeys = {"Tone", "TONE", "LastText", "Speed", "a b"};

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Outside the section and key written, every name reads as before.
void CheckOthersUnchanged(const std::string& before, const std::string& after, const char* section, const char* key) {
  for (const char* otherSection : kSections) {
    for (const char* otherKey : kKeys) {
      if (strcasecmp(otherSection, section) == 0 && strcasecmp(otherKey, key) == 0) continue;
      Check(settings::ini::FindValue(before, otherSection, otherKey) ==
                settings::ini::FindValue(after, otherSection, otherKey),
            "another key changed");
    }
  }
  // The write changed one stretch inside a single line, or only added lines: all other bytes are where they were.
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  Check(before.substr(prefix, before.size() - prefix - suffix).find('\n') == std::string::npos,
        "a line other than the key's was removed");
}

// A folder of this run's own, memory-backed when possible since every write flushes to disk; removed at exit.
class FuzzFolder {
 public:
  FuzzFolder() {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm"
                                                                           : std::filesystem::temp_directory_path();
    folder_ = base / ("keyquill-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  ~FuzzFolder() { std::filesystem::remove_all(folder_); }
  std::filesystem::path File() const { return folder_ / "keyquill.ini"; }

 private:
  std::filesystem::path folder_;
};

const std::filesystem::path& FuzzFile() {
  static const FuzzFolder folder;
  static const std::filesystem::path path = folder.File();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const char* section = input.PickValueInArray(kSections);
  const char* key = input.PickValueInArray(kKeys);
  const bool writeInteger = input.ConsumeBool();
  const int number = input.ConsumeIntegral<int>();
  const std::string text = input.ConsumeRandomLengthString(3000);
  const std::string before = input.ConsumeRemainingBytesAsString();

  const std::filesystem::path& path = FuzzFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
  settings::IniFile file(path);
  for (const char* readSection : kSections) {
    for (const char* readKey : kKeys) {
      file.ReadInteger(readSection, readKey, -1);
      file.ReadString(readSection, readKey, "default");
    }
  }

  if (writeInteger) {
    file.WriteInteger(section, key, number);
    Check(file.ReadInteger(section, key, number == 0 ? 1 : 0) == number, "integer did not read back");
  } else {
    file.WriteString(section, key, text);
    Check(file.ReadString(section, key, "\n") == settings::ini::StoredForm(text), "text did not read back");
  }
  CheckOthersUnchanged(before, ReadBytes(path), section, key);
  return 0;
}
