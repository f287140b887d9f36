#include "synthesis/HugePageBlock.h"

#include <sys/mman.h>

#include <new>

namespace synthesis {
namespace {

// The huge page of x86-64 and of arm64 with 4 kB pages; other kernels take the advice as a no-op.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

std::size_t RoundUpToHugePage(std::size_t value) {
  return (value + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

HugePageBlock::HugePageBlock(std::size_t byteCount) {
  if (byteCount < kHugePageBytes) {
    allocation_.reset(new std::uint8_t[byteCount]);
    data_ = allocation_.get();
    byteCount_ = byteCount;
    return;
  }
  // The kernel backs only a whole, aligned 2 MB of a mapping with a huge page: one more 2 MB of address space makes
  // room to start on a boundary, and the end is rounded up so that the last part of the image is not left in
  // 4 kB pages. Address space that is never written takes no memory.
  const std::size_t wholePages = RoundUpToHugePage(byteCount);
  if (wholePages < byteCount || wholePages + kHugePageBytes < wholePages) throw std::bad_alloc();
  allocation_.reset(new std::uint8_t[wholePages + kHugePageBytes]);
  const auto start = reinterpret_cast<std::uintptr_t>(allocation_.get());
  data_ = allocation_.get() + (RoundUpToHugePage(start) - start);
  byteCount_ = wholePages;
  // Only advice: without transparent huge pages it fails or does nothing, and the block keeps its 4 kB pages.
  madvise(data_, byteCount_, MADV_HUGEPAGE);
}

}  // namespace synthesis
