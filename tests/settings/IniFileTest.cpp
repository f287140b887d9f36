/*
 * Tests IniFile as its callers see it: values read with fallbacks, single keys written into a file
 * whose other bytes must stay, writes grouped into one replace, and failures that must leave the
 * old file. Most tests lay out a file, act on it through IniFile and compare the exact bytes
 * afterwards. FailWritesAt makes writes fail at a chosen step until it is set back to None, so a
 * test that uses it has to reset it, or later writes fail as well.
 */
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "TempFolder.h"
#include "settings/FileAccess.h"
#include "settings/SettingsFile.h"
#include "tests/support/ReplaceCounter.h"

namespace settings {
namespace {

using namespace std::string_literals;

class IniFileTest : public TempFolder {
 protected:
  // Only puts the path together; a test starts without a settings file unless it writes one.
  std::filesystem::path ini() const { return folder() / "keyquill.ini"; }
};

TEST_F(IniFileTest, NoFileGivesTheDefaults) {
  const IniFile file(ini());
  // The numbers are spelled out to pin the defaults, as comparing a fallback with itself would
  // prove nothing.
  EXPECT_EQ(file.ReadInteger(kSection, kTone.key, kTone.fallback), 850);
  EXPECT_EQ(file.ReadInteger(kSection, kLeftChannel.key, kLeftChannel.fallback), 30000);
  EXPECT_EQ(file.ReadInteger(kSection, kRightChannel.key, kRightChannel.fallback), 0);
  EXPECT_EQ(file.ReadInteger(kSection, kSpeed.key, kSpeed.fallback), 80);
  EXPECT_EQ(file.ReadInteger(kSection, kInterval.key, kInterval.fallback), 30);
  EXPECT_EQ(file.ReadString(kSection, kLastText.key, ""), "");
  EXPECT_FALSE(std::filesystem::exists(ini())) << "reading never creates the file";
}

TEST_F(IniFileTest, ReadsValuesAsTheyStandInTheFile) {
  // Names match whatever their case, and blanks, quotes and the CR around a value are dropped.
  // 0x3E8 is 768 + 224 + 8 = 1000. A word, an empty value and 99999999999, which is beyond a
  // 32-bit int, all give the fallback; the last is neither clamped nor wrapped.
  WriteBytes(ini(), "[keyquill]\r\nTONE=0x3E8\r\nSpeed=abc\r\nInterval = \"45\"\r\nLeftChannel=\r\n"
                    "LastText= 'CQ DE DL1ABC' \r\nRightChannel=99999999999\r\n");
  const IniFile file(ini());
  EXPECT_EQ(file.ReadInteger(kSection, kTone.key, kTone.fallback), 1000);
  EXPECT_EQ(file.ReadInteger(kSection, kSpeed.key, kSpeed.fallback), kSpeed.fallback);
  EXPECT_EQ(file.ReadInteger(kSection, kInterval.key, kInterval.fallback), 45);
  EXPECT_EQ(file.ReadInteger(kSection, kLeftChannel.key, kLeftChannel.fallback), kLeftChannel.fallback);
  EXPECT_EQ(file.ReadInteger(kSection, kRightChannel.key, kRightChannel.fallback), kRightChannel.fallback);
  EXPECT_EQ(file.ReadString(kSection, kLastText.key, ""), "CQ DE DL1ABC");
  EXPECT_EQ(file.ReadString(kSection, "Missing", "fallback"), "fallback");
}

TEST_F(IniFileTest, UnreadableFileReadsAsDefaults) {
  // A folder in the file's place cannot be read even by root, whom permission bits would not stop.
  std::filesystem::create_directory(ini());
  EXPECT_EQ(IniFile(ini()).ReadInteger(kSection, kTone.key, kTone.fallback), kTone.fallback);
  EXPECT_EQ(IniFile(ini()).ReadString(kSection, kLastText.key, "x"), "x");
}

TEST_F(IniFileTest, WriteCreatesFileAndReadsBack) {
  // Neither parent folder exists yet; the first write has to make both.
  IniFile file(folder() / "new" / "folder" / "keyquill.ini");
  file.WriteInteger(kSection, kTone.key, 1000);
  file.WriteInteger(kSection, kRightChannel.key, -5);
  file.WriteString(kSection, kLastText.key, " CQ CQ ");
  // Blanks at the ends of a text are stored inside double quotes, because reading strips bare
  // ones. A new file gets LF line ends and its keys in the order written.
  EXPECT_EQ(ReadBytes(file.FileName()), "[Keyquill]\nTone=1000\nRightChannel=-5\nLastText=\" CQ CQ \"\n");
  EXPECT_EQ(file.ReadInteger(kSection, kTone.key, 0), 1000);
  EXPECT_EQ(file.ReadInteger(kSection, kRightChannel.key, 0), -5);
  EXPECT_EQ(file.ReadString(kSection, kLastText.key, ""), " CQ CQ ");
}

TEST_F(IniFileTest, WriteKeepsEverythingElseByteForByte) {
  // The s suffix keeps the zero byte and what follows it; as a plain literal the string would end
  // there.
  const std::string before =
      "; Keyquill settings\r\n\r\n[Other]\r\nTone=1\r\n# note\r\n\r\n[KEYQUILL]\r\n  tone = 850 \r\nSpeed=60\r\n"
      "odd line\r\n\xff\0junk\r\n[Keyquill]\r\nTone=2\r\n"s;
  WriteBytes(ini(), before);
  IniFile file(ini());
  // Goes to the first section of that name. The key's spelling, indent and the blanks around "="
  // stay, while the blank after 850 goes with the old value.
  file.WriteInteger(kSection, kTone.key, 1200);
  // A new key lands after Speed, the section's last key, and before the odd line, with the file's
  // own CRLF. The later [Keyquill] section is left alone.
  file.WriteInteger(kSection, kInterval.key, 180);
  EXPECT_EQ(ReadBytes(ini()),
            "; Keyquill settings\r\n\r\n[Other]\r\nTone=1\r\n# note\r\n\r\n[KEYQUILL]\r\n  tone = 1200\r\nSpeed=60\r\n"
            "Interval=180\r\nodd line\r\n\xff\0junk\r\n[Keyquill]\r\nTone=2\r\n"s);
  EXPECT_EQ(file.ReadInteger("other", "tone", 0), 1);
}

TEST_F(IniFileTest, LineBreakEndsAWrittenValue) {
  IniFile file(ini());
  // Stored whole, this text would put a section header and a Tone line of its own into the file.
  file.WriteString(kSection, kLastText.key, "first line\r\n[Keyquill]\nTone=1");
  EXPECT_EQ(file.ReadString(kSection, kLastText.key, ""), "first line");
  EXPECT_EQ(file.ReadInteger(kSection, kTone.key, kTone.fallback), kTone.fallback);
}

TEST_F(IniFileTest, WriteKeepsPermissionBits) {
  WriteBytes(ini(), "[Keyquill]\nTone=1\n");
  // 0640 is neither the usual 0644 of a new file nor the 0600 of a private temporary one, so it
  // shows only if it was carried over.
  ASSERT_EQ(::chmod(ini().c_str(), 0640), 0);
  IniFile(ini()).WriteInteger(kSection, kTone.key, 2);
  struct stat after {};
  ASSERT_EQ(::stat(ini().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, WriteGoesThroughASymbolicLink) {
  std::filesystem::create_directory(folder() / "real");
  WriteBytes(folder() / "real" / "settings.ini", "[Keyquill]\nTone=1\n");
  std::filesystem::create_symlink("real/settings.ini", ini());
  // The target does not exist, so the write through this link has to create it.
  std::filesystem::create_symlink("nowhere.ini", folder() / "dangling.ini");

  IniFile(ini()).WriteInteger(kSection, kTone.key, 2);
  IniFile(folder() / "dangling.ini").WriteInteger(kSection, kTone.key, 3);

  // Renaming a new file onto the link's own path would have turned the link into a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(ini()));
  EXPECT_EQ(ReadBytes(folder() / "real" / "settings.ini"), "[Keyquill]\nTone=2\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "dangling.ini"));
  EXPECT_EQ(ReadBytes(folder() / "nowhere.ini"), "[Keyquill]\nTone=3\n");
}

// Writes made together are one replace of the file, whatever their number; writes together inside them join them.
TEST_F(IniFileTest, WritesMadeTogetherAreOneReplaceOfTheFile) {
  WriteBytes(ini(), "; mine\n[Keyquill]\nTone=900\n");
  // Set up after the file is laid out, so that the count starts with the writes under test.
  testsupport::ReplaceCounter replaces(ini());
  IniFile file(ini());
  file.WriteTogether([&] {
    file.WriteInteger(kSection, kTone.key, 1000);
    // The inner group must not replace the file at its own end; its writes wait for the outer one.
    file.WriteTogether([&] {
      file.WriteString(kSection, kLastText.key, "N0CALL");
      file.WriteInteger(kSection, kSpeed.key, 60);
    });
    // Reads inside the group see the file and not the waiting writes, so code in a group cannot
    // read back what it has just written.
    EXPECT_EQ(file.ReadInteger(kSection, kTone.key, 0), 900) << "written only once all are made";
    file.WriteString("Other", "Key", "x");
    file.WriteInteger(kSection, kTone.key, 1100);  // the last value of a key counts
  });
  EXPECT_EQ(replaces.Count(), 1);
  // Tone was written twice but keeps its line, with the last value. New keys join their section,
  // and the new section goes to the end.
  EXPECT_EQ(ReadBytes(ini()), "; mine\n[Keyquill]\nTone=1100\nLastText=N0CALL\nSpeed=60\n[Other]\nKey=x\n");

  file.WriteInteger(kSection, kTone.key, 1);
  file.WriteInteger(kSection, kSpeed.key, 2);
  EXPECT_EQ(replaces.Count(), 3) << "writes made one by one are one replace each";
  file.WriteTogether([] {});
  EXPECT_EQ(replaces.Count(), 3) << "nothing written, nothing replaced";
}

// Writes together that end in an exception, or whose one replace fails, leave the file as it was; the next ones are
// made as ever.
TEST_F(IniFileTest, WritesTogetherThatFailLeaveTheFileAsItWas) {
  const std::string before = "[Keyquill]\nTone=900\nSpeed=80\n";
  WriteBytes(ini(), before);
  IniFile file(ini());
  // The exception must reach the caller as it was thrown, and the writes made before it are
  // dropped.
  EXPECT_THROW(file.WriteTogether([&] {
    file.WriteInteger(kSection, kTone.key, 1000);
    throw std::runtime_error("a value that cannot be stored");
  }),
               std::runtime_error);
  EXPECT_EQ(ReadBytes(ini()), before);

  // Now the work itself completes, and what fails is the one replace at the group's end.
  FailWritesAt(WriteStep::Rename);
  EXPECT_THROW(file.WriteTogether([&] {
    file.WriteInteger(kSection, kTone.key, 1000);
    file.WriteInteger(kSection, kSpeed.key, 60);
  }),
               WriteError);
  FailWritesAt(WriteStep::None);
  EXPECT_EQ(ReadBytes(ini()), before);

  // Tone must still be 900 afterwards: had either failed group left its 1000 waiting, this write
  // would have carried it into the file.
  file.WriteInteger(kSection, kSpeed.key, 60);
  EXPECT_EQ(ReadBytes(ini()), "[Keyquill]\nTone=900\nSpeed=60\n");
}

// Root passes every permission check, so each failure is one root cannot bypass.
class FailedWriteTest : public IniFileTest, public testing::WithParamInterface<WriteStep> {
 protected:
  // Resets the failure even when a test returns early, and before the base class tears down.
  void TearDown() override {
    FailWritesAt(WriteStep::None);
    IniFileTest::TearDown();
  }
};

TEST_P(FailedWriteTest, RaisesAndLeavesTheOldFile) {
  const std::string before = "; mine\n[Keyquill]\nTone=900\n";
  WriteBytes(ini(), before);
  FailWritesAt(GetParam());
  // Listed before the write, so that a file the failed attempt leaves behind shows as a
  // difference.
  const auto names = NamesIn(folder());

  IniFile file(ini());
  try {
    file.WriteInteger(kSection, kTone.key, 1000);
    FAIL() << "the write succeeded";
  } catch (const WriteError& error) {
    EXPECT_EQ(error.what(), "Unable to write to " + ini().string());
  }
  EXPECT_EQ(ReadBytes(ini()), before);
  EXPECT_EQ(NamesIn(folder()), names) << "no temporary file left behind";

  // The same object is used again, as a failed write must not spoil it for later ones.
  FailWritesAt(WriteStep::None);
  file.WriteInteger(kSection, kTone.key, 1000);
  EXPECT_EQ(file.ReadInteger(kSection, kTone.key, 0), 1000);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedWriteTest, testing::Values(WriteStep::Flush, WriteStep::Rename),
                         [](const testing::TestParamInfo<WriteStep>& info) {
                           // Tells apart just these two steps. A third in the list would be named
                           // Rename as well, and GoogleTest does not accept duplicate names.
                           return info.param == WriteStep::Flush ? "Flush" : "Rename";
                         });

TEST_F(IniFileTest, FolderThatIsAFileFailsTheWrite) {
  WriteBytes(folder() / "plain", "not a folder");
  // A regular file stands where a folder is needed, so the folder cannot be made, whoever runs the
  // test.
  const std::filesystem::path path = folder() / "plain" / "keyquill.ini";
  try {
    IniFile(path).WriteInteger(kSection, kTone.key, 1000);
    FAIL() << "the write succeeded";
  } catch (const WriteError& error) {
    EXPECT_EQ(error.what(), "Unable to write to " + path.string());
  }
  EXPECT_EQ(ReadBytes(folder() / "plain"), "not a folder");
  EXPECT_EQ(NamesIn(folder()), std::set<std::string>{"plain"});
}

TEST_F(IniFileTest, FileThatCannotBeReadIsNotReplaced) {
  // Reading such a path gives defaults, but a write must not take the failed read for an empty
  // file and put a new one in its place.
  std::filesystem::create_directories(ini() / "inside");
  EXPECT_THROW(IniFile(ini()).WriteInteger(kSection, kTone.key, 1000), WriteError);
  EXPECT_TRUE(std::filesystem::is_directory(ini() / "inside"));
  EXPECT_EQ(NamesIn(folder()), std::set<std::string>{"keyquill.ini"});
}

TEST_F(IniFileTest, RelativePathIsReportedInFull) {
  // The working folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder());
  WriteBytes("plain", "");
  try {
    IniFile("plain/keyquill.ini").WriteInteger(kSection, kTone.key, 1);
    // ADD_FAILURE and not FAIL, which would return at once and skip putting the working folder
    // back.
    ADD_FAILURE() << "the write succeeded";
  } catch (const WriteError& error) {
    // Asks for the current path again instead of using folder(), as the system reports it with
    // symbolic links resolved and the two may differ.
    EXPECT_EQ(error.what(), "Unable to write to " + (std::filesystem::current_path() / "plain/keyquill.ini").string());
  }
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace settings
