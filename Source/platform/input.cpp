/*
 * Polls and reads standard input directly through its descriptor, bypassing stdio, whose buffer
 * could hold data that poll does not see.
 */
#include "platform/input.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform {

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

bool wait_for_input(int timeout_ms) {
  pollfd fd;
  fd.fd = STDIN_FILENO;
  fd.events = POLLIN;
  fd.revents = 0;
  int r;
  do {
    r = poll(&fd, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  // Zero means the time ran out, a negative value that poll failed.
  if (r <= 0) return false;
  // POLLHUP and POLLERR count as readable: the read reports them.
  return (fd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool input_waiting() { return wait_for_input(0); }

int read_input(char* buffer, int size) {
  if (size <= 0) return 0;
  ssize_t n;
  // A signal that interrupts the read is not an error, so the read is repeated.
  do {
    n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  return static_cast<int>(n);
}

}  // namespace platform
