#include "platform/memory.h"

#include <cstdlib>

#include <sys/mman.h>

namespace platform {

namespace {
constexpr size_t HUGE_PAGE = size_t(1) << 21;
}

void* allocate_large(size_t bytes) {
  if (bytes == 0) bytes = 1;
  size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (rounded < bytes) return nullptr;  // size overflow
  void* block = std::aligned_alloc(HUGE_PAGE, rounded);
  if (!block) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only advice: without transparent huge pages the block stays usable.
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block) { std::free(block); }

}  // namespace platform
