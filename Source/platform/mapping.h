#pragma once
// Read-only memory mapping of a whole file.

#include <cstddef>

namespace platform {

struct FileMapping {
  const void* data;  // nullptr when nothing is mapped
  size_t size;
};

// Maps the whole file read-only. Returns false (and an empty mapping) when
// the file cannot be opened, is empty or cannot be mapped.
bool map_file(const char* path, FileMapping* mapping);
// Releases a mapping made by map_file; an empty mapping is left alone.
void unmap_file(FileMapping* mapping);

}  // namespace platform
