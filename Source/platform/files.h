#pragma once
// File access tests, deletion, copying and sizes.

#include <cstdint>

namespace platform {

bool file_exists(const char* path);
bool delete_file(const char* path);
bool copy_file(const char* from, const char* to);
int64_t file_size(const char* path);  // -1 when the file cannot be read
// Size of a regular file that opens for reading; -1 when it does not exist,
// is not a regular file or cannot be opened.
int64_t readable_file_size(const char* path);

}  // namespace platform
