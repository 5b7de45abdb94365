#pragma once
// Large allocations for the big shared tables (the hash table):
// aligned to 2 MB and, where the system supports it, backed by huge pages,
// so that random probes over tens of megabytes do not miss the TLB on
// nearly every access.

#include <cstddef>

namespace platform {

// At least `bytes` bytes (not initialised), aligned to 2 MB; nullptr on
// failure.
void* allocate_large(size_t bytes);
// Releases a block from allocate_large; nullptr is ignored.
void free_large(void* block);

}  // namespace platform
