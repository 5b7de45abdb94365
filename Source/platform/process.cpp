#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

int64_t spawn_process(const char* path, const char* const* argv, bool quiet_stdout) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (quiet_stdout) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<int64_t>(pid) : -1;
}

static int64_t reap(int options, int* exit_code) {
  int status = 0;
  pid_t pid;
  do {
    pid = waitpid(-1, &status, options);
  } while (pid < 0 && errno == EINTR && !(options & WNOHANG));
  if (pid <= 0) return pid < 0 ? -1 : 0;
  if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) *exit_code = 128 + WTERMSIG(status);
  else *exit_code = 255;
  return pid;
}

int64_t reap_child(int* exit_code) { return reap(WNOHANG, exit_code); }
int64_t wait_child(int* exit_code) { return reap(0, exit_code); }

void terminate_process(int64_t pid) {
  if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

bool process_alive(int64_t pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

int64_t current_process_id() { return getpid(); }
int64_t parent_process_id() { return getppid(); }

bool executable_path(char* out, int size) {
  if (size < 2) return false;
  ssize_t n = readlink("/proc/self/exe", out, static_cast<size_t>(size - 1));
  if (n <= 0 || n >= size - 1) return false;
  out[n] = 0;
  return true;
}

static volatile sig_atomic_t stop_flag = 0;

static void on_stop_signal(int) { stop_flag = 1; }

void catch_stop_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool stop_signal_received() { return stop_flag != 0; }

}  // namespace platform
