/*
 * Thin wrappers over the system's file calls, plus a copy that moves the data through a 64 KB
 * buffer.
 */
#include "platform/files.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool file_exists(const char* path) { return access(path, F_OK) == 0; }

bool delete_file(const char* path) { return unlink(path) == 0; }

bool copy_file(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  if (!in) return false;
  // This empties an existing target at once, so a copy that fails later leaves it incomplete.
  FILE* out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
    if (fwrite(buffer, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  fclose(in);
  // Closing writes out what is still buffered, so a full disk may show only here.
  if (fclose(out) != 0) ok = false;
  return ok;
}

int64_t file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t readable_file_size(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  int64_t size = -1;
  // Asking the open descriptor ties the size to the very file that opened.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<int64_t>(st.st_size);
  close(fd);
  return size;
}

}  // namespace platform
