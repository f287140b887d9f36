#include <gtest/gtest.h>

#include <vector>

#include "synthesis/WaveImage.h"

namespace {

std::vector<std::uint8_t> Contents(const synthesis::MemoryImage& image) {
  return {image.Bytes().begin(), image.Bytes().end()};
}

TEST(MemoryImage, WritesLandAtThePositionLittleEndianAndAdvanceIt) {
  synthesis::MemoryImage image;
  image.WriteAscii("RIFF");
  image.WriteUInt32(0x12345678);
  image.WriteUInt16(0xabcd);
  EXPECT_EQ(Contents(image), (std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0x78, 0x56, 0x34, 0x12, 0xcd, 0xab}));
  EXPECT_EQ(image.Position(), 10u);

  image.Seek(8);  // overwrites the last two bytes and runs on past the end
  image.WriteUInt32(0x01020304);
  EXPECT_EQ(Contents(image), (std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0x78, 0x56, 0x34, 0x12, 4, 3, 2, 1}));
  image.Seek(2);
  image.WriteZeros(1);
  EXPECT_EQ(image.Position(), 3u);
  EXPECT_EQ(image.Size(), 12u);
  EXPECT_EQ(Contents(image)[2], 0);

  image.Seek(14);  // past the end: the gap fills with zeros
  image.WriteAscii("x");
  EXPECT_EQ(Contents(image), (std::vector<std::uint8_t>{'R', 'I', 0, 'F', 0x78, 0x56, 0x34, 0x12, 4, 3, 2, 1, 0, 0, 'x'}));
}

// A sound that starts with silence writes zeros into an image that holds nothing yet, not even storage.
TEST(MemoryImage, ZerosWrittenIntoAnEmptyImageExtendIt) {
  synthesis::MemoryImage image;
  image.WriteZeros(3);
  EXPECT_EQ(Contents(image), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(image.Position(), 3u);
}

}  // namespace
