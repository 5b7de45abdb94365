#pragma once
// Blocks straight from the system for the large records: the hash table,
// the network's values and the search-thread records. Each block is a
// mapping of its own, so freeing it gives its memory back at once. From the
// heap, blocks of these sizes freed and made again whenever Threads or Hash
// change leave holes the process keeps, and its resident size grows with
// every such change.
//
// A request larger than the machine's physical memory is refused up front.
// The system may grant such a block lazily and then end the process while
// the block is being cleared, long after the allocation seemed to succeed.

#include <cstddef>
#include <cstdint>

namespace platform {

// At least `bytes` bytes, zero-filled and page-aligned; nullptr on failure.
void* allocate_pages(size_t bytes);
// Releases a block from allocate_pages; `bytes` is the size it was asked
// for. nullptr is ignored.
void free_pages(void* block, size_t bytes);

// As allocate_pages, aligned to 2 MB and, where the system supports it,
// backed by huge pages, so that random probes over tens of megabytes do not
// miss the TLB on nearly every access.
void* allocate_large(size_t bytes);
// Releases a block from allocate_large; `bytes` is the size it was asked
// for. nullptr is ignored.
void free_large(void* block, size_t bytes);

// Physical memory of the machine in bytes; 0 when the system does not say.
uint64_t physical_memory();

}  // namespace platform
