#include "synthesis/WaveImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace synthesis {

std::shared_ptr<MemoryImage> WaveImage;

void MemoryImage::Reserve(std::size_t byteCount) {
  if (byteCount <= storage_.ByteCount()) return;
  HugePageBlock larger(byteCount);
  if (size_ > 0) std::memcpy(larger.Data(), storage_.Data(), size_);
  storage_ = std::move(larger);
}

void MemoryImage::WriteBytes(std::span<const std::uint8_t> bytes) {
  std::uint8_t* destination = ExtendToWrite(bytes.size());
  // memcpy and memset may not be given a null pointer even for 0 bytes, and an empty image has none.
  if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
  position_ += bytes.size();
}

void MemoryImage::WriteZeros(std::size_t byteCount) {
  std::uint8_t* destination = ExtendToWrite(byteCount);
  if (byteCount > 0) std::memset(destination, 0, byteCount);
  position_ += byteCount;
}

void MemoryImage::WriteAscii(std::string_view text) {
  WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void MemoryImage::WriteUInt16(std::uint16_t value) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value & 0xff), static_cast<std::uint8_t>(value >> 8)};
  WriteBytes(bytes);
}

void MemoryImage::WriteUInt32(std::uint32_t value) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value & 0xff), static_cast<std::uint8_t>((value >> 8) & 0xff),
                                static_cast<std::uint8_t>((value >> 16) & 0xff), static_cast<std::uint8_t>(value >> 24)};
  WriteBytes(bytes);
}

void MemoryImage::Seek(std::size_t position) { position_ = position; }

// Makes the image reach at least byteCount bytes past the position and returns where the position lies. Storage
// grows to twice its size or more, so that many small writes cost few copies; a write after a seek past the end
// leaves zeros between the old end and the position.
std::uint8_t* MemoryImage::ExtendToWrite(std::size_t byteCount) {
  const std::size_t end = position_ + byteCount;
  if (end > storage_.ByteCount()) Reserve(std::max(end, 2 * storage_.ByteCount()));
  if (position_ > size_) std::memset(storage_.Data() + size_, 0, position_ - size_);
  size_ = std::max(size_, end);
  return storage_.Data() + position_;
}

}  // namespace synthesis
