#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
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

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGPIPE};
constexpr int WATCH_SLOTS = 32;
constexpr size_t WATCH_PATH = 4096;

volatile sig_atomic_t stop_flag = 0;     // number of the first stop signal
volatile sig_atomic_t ordered_stop = 0;  // catch_stop_signals was called
// Slot states: 0 free, 1 being filled or emptied, 2 a name to remove.
std::atomic<int> watch_state[WATCH_SLOTS];
char watch_path[WATCH_SLOTS][WATCH_PATH];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

void on_stop_signal(int sig) {
  if (!stop_flag) stop_flag = sig;
  if (ordered_stop) return;
  for (int i = 0; i < WATCH_SLOTS; ++i)
    if (watch_state[i].load() == 2) unlink(watch_path[i]);
  // The signal is blocked while its handler runs: with the default action
  // back it ends the process as soon as the handler returns, and the
  // process's status says which signal ended it.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installs the handler for sig; with only_default, only when sig still has
// its default action (a handler of the program's own, or an ignored signal,
// stays as it is).
void install_stop_handler(int sig, bool only_default) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0) return;
  bool ours = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == on_stop_signal;
  if (ours) return;
  if (only_default && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : STOP_SIGNALS) sigaddset(&sa.sa_mask, s);
  sigaction(sig, &sa, nullptr);
}

thread_local sigset_t held_mask;
thread_local int held_depth = 0;

}  // namespace

void catch_stop_signals() {
  ordered_stop = 1;
  install_stop_handler(SIGINT, false);
  install_stop_handler(SIGTERM, false);
  install_stop_handler(SIGPIPE, true);
}

bool stop_signal_received() { return stop_flag != 0; }

int stop_signal_number() { return stop_flag; }

int remove_on_stop(const char* path) {
  // Each time: a signal the program has set back to its default since is
  // covered again.
  for (int s : STOP_SIGNALS) install_stop_handler(s, true);
  if (strlen(path) >= WATCH_PATH) return -1;
  for (int i = 0; i < WATCH_SLOTS; ++i) {
    int expected = 0;
    if (!watch_state[i].compare_exchange_strong(expected, 1)) continue;
    memcpy(watch_path[i], path, strlen(path) + 1);
    watch_state[i].store(2);
    return i;
  }
  return -1;
}

void forget_on_stop(int slot) {
  if (slot >= 0 && slot < WATCH_SLOTS) watch_state[slot].store(0);
}

void hold_stop_signals() {
  if (held_depth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (int s : STOP_SIGNALS) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &held_mask);
}

void release_stop_signals() {
  if (held_depth == 0 || --held_depth > 0) return;
  pthread_sigmask(SIG_SETMASK, &held_mask, nullptr);
}

void fail_writes_past_size_limit() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
