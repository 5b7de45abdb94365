#include "platform/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool map_file(const char* path, FileMapping* mapping) {
  mapping->data = nullptr;
  mapping->size = 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return false;
  }
  void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);  // the mapping keeps the file alive
  if (data == MAP_FAILED) return false;
  mapping->data = data;
  mapping->size = static_cast<size_t>(st.st_size);
  return true;
}

void unmap_file(FileMapping* mapping) {
  if (mapping->data) munmap(const_cast<void*>(mapping->data), mapping->size);
  mapping->data = nullptr;
  mapping->size = 0;
}

}  // namespace platform
