#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "synthesis/HugePageBlock.h"

namespace synthesis {

// A growable in-memory byte buffer with a current position; every write lands at the position and advances it.
// Its storage is a HugePageBlock, so that building a large image costs little more than writing its bytes.
class MemoryImage {
 public:
  void Reserve(std::size_t byteCount);
  void WriteBytes(std::span<const std::uint8_t> bytes);
  void WriteZeros(std::size_t byteCount);
  void WriteAscii(std::string_view text);
  void WriteUInt16(std::uint16_t value);  // little-endian
  void WriteUInt32(std::uint32_t value);  // little-endian
  void Seek(std::size_t position);

  std::size_t Position() const { return position_; }
  std::size_t Size() const { return size_; }
  std::span<const std::uint8_t> Bytes() const { return {storage_.Data(), size_}; }

 private:
  std::uint8_t* ExtendToWrite(std::size_t byteCount);

  HugePageBlock storage_;  // its bytes beyond size_ are not yet written, and undefined
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

// The window's RIFF/WAVE image: made by its build step, released by the main window on close. Shared, so that a
// transmission keeps the image it plays while the window builds the next one; never written after its build.
extern std::shared_ptr<MemoryImage> WaveImage;

// What every program tells the user when building the image fails with std::bad_alloc.
inline constexpr const char* kNotEnoughMemory = "Not enough memory for the sound";

}  // namespace synthesis
