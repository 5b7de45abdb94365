/*
 * Runs a program as a child process and talks to it line by line over two pipes, with a deadline
 * on each wait for output or exit. The process id and descriptors are stored only once both pipes
 * and the fork have succeeded; otherwise they stay -1 and the later calls give up at once. Output
 * collects in one buffer from which read_line cuts lines, and wait_for and quiet_for are built on
 * it, so a line they pass over is gone unless the caller collects it.
 */
#include "engine_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as a wait without end.
static int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

EngineProcess::EngineProcess(const std::vector<std::string>& argv, const std::string& workdir,
                             unsigned long long address_space_limit, unsigned long long file_size_limit) {
  // Writing to a child that has exited then fails with EPIPE instead of killing the test program.
  // The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // If the child kept its copy of the write end, its stdin would never reach end of file after
    // close_input.
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    // _exit leaves the stdio buffers copied from the parent unflushed, so no text appears twice.
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
    if (address_space_limit) {
      rlimit limit{static_cast<rlim_t>(address_space_limit), static_cast<rlim_t>(address_space_limit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (file_size_limit) {
      // Writes past the limit then fail with EFBIG, as on a full disk
      // (an ignored SIGXFSZ stays ignored across exec).
      rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so the first argument must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  // With the parent's copy of the child's output end open, reads would never report the end of
  // output.
  close(to_child[0]);
  close(from_child[1]);
  if (pid < 0) {
    close(to_child[1]);
    close(from_child[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = to_child[1];
  out_fd_ = from_child[0];
}

EngineProcess::~EngineProcess() {
  if (pid_ > 0) {
    // The wait after the kill reaps the child, so no zombie stays behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

void EngineProcess::send_raw(const std::string& bytes) {
  if (in_fd_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The rest is dropped without a report; a caller notices by the missing reply.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void EngineProcess::send(const std::string& line) { send_raw(line + "\n"); }

void EngineProcess::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

bool EngineProcess::read_line(std::string& line, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The buffer is searched before the end-of-output test, so complete lines that came before the
    // end are still handed out. A last piece without a newline is not returned.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (eof_ || out_fd_ < 0) return false;
    pollfd fd{out_fd_, POLLIN, 0};
    int r = poll(&fd, 1, ms_left(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[4096];
    ssize_t n = read(out_fd_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool EngineProcess::wait_for(const std::string& prefix, int timeout_ms, std::vector<std::string>* seen) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  // Each read gets only the time left, so the timeout covers the whole wait, not each line.
  while (read_line(line, ms_left(deadline))) {
    if (seen) seen->push_back(line);
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool EngineProcess::quiet_for(int timeout_ms, std::vector<std::string>* seen) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  bool quiet = true;
  // Reading goes on after the first line, to collect everything up to the deadline. It stops early
  // if the output ends.
  while (ms_left(deadline) > 0 && read_line(line, ms_left(deadline))) {
    if (seen) seen->push_back(line);
    quiet = false;
  }
  return quiet;
}

int EngineProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1000;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (ms_left(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1000;
    }
    usleep(2000);
  }
  // The id is no longer ours once reaped, so the destructor must not signal it.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal gives a negative number, for example -9 for SIGKILL.
  return -WTERMSIG(status);
}
