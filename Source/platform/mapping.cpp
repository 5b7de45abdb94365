/*
 * Maps a whole file for reading and records address and size together, since unmapping needs both.
 */
#include "platform/mapping.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool map_file(const char* path, FileMapping* mapping, int* error) {
  mapping->data = nullptr;
  mapping->size = 0;
  int unused;
  // A caller that wants no error number gets a local one, so the code below can store it
  // unconditionally.
  if (!error) error = &unused;
  *error = 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno;
    close(fd);
    return false;
  }
  // mmap rejects a length of zero, so an empty file stops here with the error still 0.
  if (st.st_size <= 0) {
    close(fd);
    return false;
  }
  void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  // Saved before the close, which may change errno.
  if (data == MAP_FAILED) *error = errno;
  close(fd);  // the mapping keeps the file alive
  if (data == MAP_FAILED) return false;
  mapping->data = data;
  mapping->size = static_cast<size_t>(st.st_size);
  return true;
}

const char* error_text(int error) { return strerror(error); }

void unmap_file(FileMapping* mapping) {
  if (mapping->data) munmap(const_cast<void*>(mapping->data), mapping->size);
  // Once cleared, a second call finds nothing to unmap.
  mapping->data = nullptr;
  mapping->size = 0;
}

}  // namespace platform
