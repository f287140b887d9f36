#include "synthesis/WaveImage.h"

#include <algorithm>

namespace synthesis {

std::shared_ptr<MemoryImage> WaveImage;

void MemoryImage::Reserve(std::size_t byteCount) { bytes_.reserve(byteCount); }

void MemoryImage::WriteBytes(std::span<const std::uint8_t> bytes) {
  FillGapBeforePosition();
  // Overwrite what lies beyond the position, then append the rest: appending copies straight into the
  // reserved space, where resizing first would fill it with zeros only to overwrite them.
  const std::size_t overwriteCount = std::min(bytes.size(), bytes_.size() - position_);
  std::copy_n(bytes.begin(), overwriteCount, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  bytes_.insert(bytes_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(overwriteCount), bytes.end());
  position_ += bytes.size();
}

void MemoryImage::WriteZeros(std::size_t byteCount) {
  FillGapBeforePosition();
  const std::size_t overwriteCount = std::min(byteCount, bytes_.size() - position_);
  // fill_n, not memset: an empty image has no data pointer, and memset may not be given a null one even for 0 bytes.
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), overwriteCount, std::uint8_t{0});
  bytes_.resize(bytes_.size() + (byteCount - overwriteCount));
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

// A write after a seek past the end leaves zeros between the old end and the position.
void MemoryImage::FillGapBeforePosition() {
  if (position_ > bytes_.size()) bytes_.resize(position_);
}

}  // namespace synthesis
