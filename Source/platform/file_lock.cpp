/*
 * Takes an exclusive flock without waiting and hands out the locked descriptor itself as the
 * handle that writing and unlocking need.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

int lock_file(const char* path, bool* busy) {
  *busy = false;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *busy = errno == EWOULDBLOCK;
    // The reason is read from errno before this call, which may overwrite it.
    close(fd);
    return -1;
  }
  return fd;
}

bool write_locked_file(int handle, const char* text) {
  // Emptying first keeps a shorter text from leaving the old one's tail.
  if (handle < 0 || ftruncate(handle, 0) != 0) return false;
  size_t n = strlen(text);
  return pwrite(handle, text, n, 0) == static_cast<ssize_t>(n);
}

void unlock_file(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}

}  // namespace platform
