#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {

namespace {

bool unnamed_files = true;

std::string folder_of(const char* target) {
  const char* slash = std::strrchr(target, '/');
  if (!slash) return ".";
  if (slash == target) return "/";
  return std::string(target, static_cast<size_t>(slash - target));
}

// A file without a name in the target's folder, or -1 (errno set). EOPNOTSUPP
// says that the file system cannot make one, or that it could not be named
// later (no /proc to name it through).
int open_unnamed(const char* target) {
  int fd = open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Kernels and file systems without unnamed files say so in these ways.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) errno = EOPNOTSUPP;
    return -1;
  }
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (access(self, F_OK) != 0) {
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

// Gives the unnamed file fd the name `name`; fails with EEXIST when the
// name is taken.
bool link_unnamed(int fd, const char* name) {
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// Opens the fixed temporary name, locked against other runs, emptied of
// what an earlier (killed) run left there. -1 with errno set when it
// cannot be had; EBUSY when another run holds it.
int open_fixed(const std::string& temp) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno == EWOULDBLOCK ? EBUSY : errno;
      close(fd);
      errno = e;
      return -1;
    }
    // The lock is on the file that still has the name: a run that finished
    // meanwhile has renamed the file this one opened.
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && stat(temp.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
      if (ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
      }
      return fd;
    }
    close(fd);
  }
  errno = EBUSY;
  return -1;
}

void close_file(PendingFile& f) {
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  if (f.watch >= 0) forget_on_stop(f.watch);
  f.watch = -1;
  f.kind = PendingKind::NONE;
  f.temp.clear();
}

bool fail(PendingFile& f, int error) {
  f.error = error ? error : EIO;
  errno = f.error;
  return false;
}

// Why a write failed earlier, when the stream kept only the fact: one more
// byte at the end fails the same way (a full disk, the file-size limit,
// /dev/full). The file is dropped afterwards, so the byte does no harm; a
// device that cannot seek (a pipe, a terminal) takes no byte at all.
int earlier_write_error(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  if (end >= 0 && pwrite(fd, "", 1, end) < 0) return errno;
  return EIO;
}

// Everything written has reached the disk (a full disk may only say so
// here).
bool flush_to_disk(PendingFile& f) {
  if (std::fflush(f.file) != 0) return fail(f, errno);
  if (std::ferror(f.file)) return fail(f, earlier_write_error(fileno(f.file)));
  if (fsync(fileno(f.file)) != 0) return fail(f, errno);
  return true;
}

// Names the unnamed file: directly when the target does not exist yet,
// else under a passing name that is then renamed over the target.
bool name_unnamed(PendingFile& f) {
  int fd = fileno(f.file);
  if (link_unnamed(fd, f.target.c_str())) return true;
  if (errno != EEXIST) return fail(f, errno);
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    // The clock's microseconds pass the range of 32 bits after 71 minutes
    // of uptime: they are taken in 64 bits and cut there.
    unsigned stamp = static_cast<unsigned>(static_cast<uint64_t>(now_seconds() * 1e6)) + 7919u * ++serial;
    std::snprintf(suffix, sizeof(suffix), ".tmp%06x", stamp & 0xFFFFFF);
    std::string passing = f.target + suffix;
    if (!link_unnamed(fd, passing.c_str())) {
      if (errno == EEXIST) continue;
      return fail(f, errno);
    }
    // Other threads may take a stop signal meanwhile: the passing name is
    // removed then too.
    int slot = remove_on_stop(passing.c_str());
    bool ok = std::rename(passing.c_str(), f.target.c_str()) == 0;
    int e = errno;
    if (!ok) unlink(passing.c_str());
    forget_on_stop(slot);
    return ok || fail(f, e);
  }
  return fail(f, EEXIST);
}

}  // namespace

std::string fixed_temp_name(const char* target) { return std::string(target) + ".tmp"; }

void use_unnamed_files(bool on) { unnamed_files = on; }

bool unnamed_files_available(const char* folder) {
  if (!unnamed_files) return false;
  std::string probe = std::string(folder) + "/x";
  int fd = open_unnamed(probe.c_str());
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool open_pending_file(PendingFile& f, const char* target) {
  discard_pending_file(f);
  f.target = target;
  f.error = 0;
  fail_writes_past_size_limit();

  struct stat st;
  if (stat(target, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(f, EISDIR);
    f.file = std::fopen(target, "wb");
    if (!f.file) return fail(f, errno);
    f.kind = PendingKind::DIRECT;
    return true;
  }

  int fd = -1;
  if (unnamed_files) {
    fd = open_unnamed(target);
    if (fd < 0 && errno != EOPNOTSUPP) return fail(f, errno);
    if (fd >= 0) f.kind = PendingKind::UNNAMED;
  }
  if (fd < 0) {
    f.temp = fixed_temp_name(target);
    fd = open_fixed(f.temp);
    if (fd < 0) {
      int e = errno;
      f.temp.clear();
      return fail(f, e);
    }
    f.kind = PendingKind::FIXED_NAME;
    f.watch = remove_on_stop(f.temp.c_str());
  }
  f.file = fdopen(fd, "wb");
  if (!f.file) {
    int e = errno;
    close(fd);
    if (f.kind == PendingKind::FIXED_NAME) unlink(f.temp.c_str());
    close_file(f);
    return fail(f, e);
  }
  return true;
}

bool commit_pending_file(PendingFile& f) {
  if (!f.file) return fail(f, EBADF);
  bool ok = true;
  switch (f.kind) {
    case PendingKind::DIRECT:
      if (std::fflush(f.file) != 0) ok = fail(f, errno);
      else if (std::ferror(f.file)) ok = fail(f, earlier_write_error(fileno(f.file)));
      break;
    case PendingKind::UNNAMED:
      ok = flush_to_disk(f);
      if (ok) {
        hold_stop_signals();
        ok = name_unnamed(f);
        release_stop_signals();
      }
      break;
    case PendingKind::FIXED_NAME:
      ok = flush_to_disk(f);
      hold_stop_signals();
      if (ok && std::rename(f.temp.c_str(), f.target.c_str()) != 0) ok = fail(f, errno);
      if (!ok) unlink(f.temp.c_str());
      forget_on_stop(f.watch);
      f.watch = -1;
      release_stop_signals();
      break;
    case PendingKind::NONE:
      break;
  }
  if (f.file && std::fclose(f.file) != 0 && ok && f.kind == PendingKind::DIRECT) ok = fail(f, errno);
  f.file = nullptr;
  close_file(f);
  // Callers that read errno after a failure find the reason there too.
  if (!ok) errno = f.error;
  return ok;
}

void discard_pending_file(PendingFile& f) {
  if (f.kind == PendingKind::FIXED_NAME && f.file) unlink(f.temp.c_str());
  close_file(f);
}

}  // namespace platform
