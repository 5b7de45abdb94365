#include "platform/memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t HUGE_PAGE = size_t(1) << 21;

size_t page_size() {
  static const size_t size = [] {
    long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<size_t>(s) : size_t(4096);
  }();
  return size;
}

// bytes rounded up to a multiple of unit (a power of two); 0 on overflow.
size_t round_up(size_t bytes, size_t unit) {
  if (bytes == 0) bytes = 1;
  size_t rounded = (bytes + unit - 1) & ~(unit - 1);
  return rounded < bytes ? 0 : rounded;
}

// An anonymous private mapping, or nullptr. Plain mmap is accounted at once,
// so the system refuses a size it could never provide instead of granting
// it and failing when the pages are first touched.
void* map(size_t bytes) {
  const uint64_t physical = physical_memory();
  if (physical && bytes > physical) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

}  // namespace

uint64_t physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return 0;
  return static_cast<uint64_t>(pages) * page_size();
}

void* allocate_pages(size_t bytes) {
  size_t rounded = round_up(bytes, page_size());
  return rounded ? map(rounded) : nullptr;
}

void free_pages(void* block, size_t bytes) {
  if (block) munmap(block, round_up(bytes, page_size()));
}

void* allocate_large(size_t bytes) {
  size_t rounded = round_up(bytes, HUGE_PAGE);
  if (!rounded || rounded + HUGE_PAGE < rounded) return nullptr;
  // Map one huge page more than needed and cut the ends off at 2 MB
  // boundaries.
  char* raw = static_cast<char*>(map(rounded + HUGE_PAGE));
  if (!raw) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  size_t head = ((at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1)) - at;
  char* block = raw + head;
  if (head) munmap(raw, head);
  if (HUGE_PAGE - head) munmap(block + rounded, HUGE_PAGE - head);
#ifdef MADV_HUGEPAGE
  // Only advice: without transparent huge pages the block stays usable.
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block, size_t bytes) {
  if (block) munmap(block, round_up(bytes, HUGE_PAGE));
}

}  // namespace platform
