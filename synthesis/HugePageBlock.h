#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace synthesis {

// Uninitialised bytes from operator new, for an image. A block of 2 MB or more starts on a 2 MB boundary, is
// rounded up to whole 2 MB, and is offered to the kernel for 2 MB pages (transparent huge pages): writing 18 MB
// into new memory then takes 9 page faults instead of some 4400, which cost more than the writing itself. Where
// the kernel gives no huge pages (none built in, or set to "never") the same block simply has 4 kB pages.
class HugePageBlock {
 public:
  HugePageBlock() = default;
  // Throws std::bad_alloc when there is not enough memory.
  explicit HugePageBlock(std::size_t byteCount);

  std::uint8_t* Data() const { return data_; }
  std::size_t ByteCount() const { return byteCount_; }  // at least the count asked for

 private:
  std::unique_ptr<std::uint8_t[]> allocation_;  // data_ lies inside it, on its first 2 MB boundary
  std::uint8_t* data_ = nullptr;
  std::size_t byteCount_ = 0;
};

}  // namespace synthesis
