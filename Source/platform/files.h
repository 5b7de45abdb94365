#pragma once
// File access tests, deletion, copying and sizes.

#include <cstdint>

namespace platform {

bool file_exists(const char* path);
bool delete_file(const char* path);
bool copy_file(const char* from, const char* to);
int64_t file_size(const char* path);  // -1 when the file cannot be read

}  // namespace platform
