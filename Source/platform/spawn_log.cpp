/*
 * Starts child programs with their output in a log file, watches them, stops them and looks
 * programs up. The id that spawn_logged returns is also the id of the child's own process group,
 * so the same number serves child_finished and terminate_group. The remaining two functions keep
 * no state: one reads /proc, the other searches PATH.
 */
#include "platform/spawn_log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

int64_t spawn_logged(const char* path, const char* const* argv, const char* log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order they were added, so standard output is already the log here and
  // both streams share one open file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Group 0 makes the child's own id its group id, which terminate_group relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with the default signal handling, whatever this
  // process has set up for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the group and the signal defaults set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, path, &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<int64_t>(pid) : -1;
}

bool child_finished(int64_t pid, int* exit_code) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  // An id that is no child of ours, or was already reaped, counts as finished with 255, so a
  // polling caller does not wait forever.
  if (got < 0) {
    *exit_code = 255;
    return true;
  }
  if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) *exit_code = 128 + WTERMSIG(status);
  else *exit_code = 255;
  return true;
}

void terminate_group(int64_t pid) {
  // A negative id addresses the whole group. The check matters: 0 would signal the caller's own
  // group.
  if (pid > 0) kill(-static_cast<pid_t>(pid), SIGTERM);
}

std::string process_command_line(int64_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0 && out.size() < 65536) out.append(buf, static_cast<size_t>(n));
  close(fd);
  // The kernel ends each argument with a null byte.
  for (char& c : out)
    if (c == 0) c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool program_available(const char* name) {
  if (strchr(name, '/')) return access(name, X_OK) == 0;
  const char* path = getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    struct stat st;
    // Folders can pass the X_OK test too, hence the check for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace platform
