// Reallocation of malloc'ed blocks.
#include "db/client/IB_Memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lumbro {

void IB_ReallocMem(void*& ptr, std::ptrdiff_t oldSize, std::ptrdiff_t newSize) {
  if (oldSize == newSize) return;
  void* block = nullptr;
  if (newSize > 0) {
    // Only the growing case needs calloc so that bytes past the old size are zero; a shrinking
    // block is filled wholly by the copy.
    block = newSize > oldSize ? std::calloc(static_cast<std::size_t>(newSize), 1)
                              : std::malloc(static_cast<std::size_t>(newSize));
    if (!block) throw std::bad_alloc();
    const std::ptrdiff_t keep = std::min(oldSize, newSize);
    if (keep > 0 && ptr) std::memcpy(block, ptr, static_cast<std::size_t>(keep));
  }
  // The old block is freed only for a positive oldSize, so newSize 0 frees it and leaves ptr null.
  if (oldSize > 0) std::free(ptr);
  ptr = block;
}

}  // namespace lumbro
