#pragma once
// Read-only memory mapping of a whole file.

#include <cstddef>

namespace platform {

struct FileMapping {
  const void* data;  // nullptr when nothing is mapped
  size_t size;
};

// Maps the whole file read-only. Returns false (and an empty mapping) when
// the file cannot be opened, is empty or cannot be mapped; *error (when
// given) then holds the system error number, 0 for an empty file.
bool map_file(const char* path, FileMapping* mapping, int* error = nullptr);
// Text of a system error number.
const char* error_text(int error);
// Releases a mapping made by map_file; an empty mapping is left alone.
void unmap_file(FileMapping* mapping);

}  // namespace platform
