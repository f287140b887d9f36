#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "synthesis/HugePageBlock.h"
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

// Many small writes make the storage grow again and again, past the size from which it is made of 2 MB pages.
TEST(MemoryImage, GrowingKeepsEveryByteWritten) {
  constexpr std::uint32_t kValueCount = (5 << 20) / 8;  // 2.5 MB
  synthesis::MemoryImage image;
  for (std::uint32_t value = 0; value < kValueCount; ++value) image.WriteUInt32(value);
  ASSERT_EQ(image.Size(), std::size_t{kValueCount} * 4);
  const std::span<const std::uint8_t> bytes = image.Bytes();
  std::uint32_t mismatches = 0;
  for (std::uint32_t value = 0; value < kValueCount; ++value) {
    std::uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + std::size_t{value} * 4, 4);  // little-endian, as the machine is
    if (stored != value) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

// Storage of 2 MB or more starts and ends on 2 MB boundaries, where huge pages can back it; every byte it counts
// is its to write (the sanitizer build catches one beyond).
TEST(HugePageBlock, LargeBlocksLieOnWhole2MBPages) {
  constexpr std::size_t kHugePageBytes = 2 << 20;
  for (const std::size_t byteCount : {std::size_t{0}, std::size_t{1}, kHugePageBytes - 1, kHugePageBytes,
                                      kHugePageBytes + 1, std::size_t{17909938}}) {
    const synthesis::HugePageBlock block(byteCount);
    EXPECT_GE(block.ByteCount(), byteCount) << byteCount;
    if (byteCount >= kHugePageBytes) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data()) % kHugePageBytes, 0u) << byteCount;
      EXPECT_EQ(block.ByteCount() % kHugePageBytes, 0u) << byteCount;
    }
    if (block.ByteCount() > 0) std::memset(block.Data(), 0xa5, block.ByteCount());
  }
}

}  // namespace
