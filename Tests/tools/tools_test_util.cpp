/*
 * Helpers that give tests a scratch folder, small file operations and a way to run the engine
 * binary as a child process. The constructor of ToolProcess forks the child with its output on a
 * pipe; wait_for() and wait() both pull from that pipe through read_some(), which appends to
 * `out`. The state shared between them is pid_, positive only while a child is unreaped, and
 * out_fd_, negative once the pipe is closed. run_tool() wraps one whole run: construct, wait,
 * return status and text.
 */
#include "tools_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include "core/search_control.h"

namespace tools_test {

ScratchDir::ScratchDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "tools";
  path = std::filesystem::temp_directory_path() / ("orvex_" + name + "_" + std::to_string(getpid()));
  // A leftover folder from an earlier process with the same id would otherwise leak files into
  // this test.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code e;
  std::filesystem::remove_all(path, e);
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

std::vector<std::string> read_lines(const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(name, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void reset_tool_settings(int depth) {
  search_test::reset_settings();
  options.depth_limit = static_cast<int8_t>(depth);
  options.level_moves = 1;
  options.level_time = 10000;
  options.MultiPV = 1;
  options.output_file[0] = 0;
  options.mode_file[0] = 0;
  options.pgn_file[0] = 0;
  tool_files = ToolFiles{};
  control.quit.store(0);
}

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever".
static int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& workdir, Setup setup) {
  // Everything the child needs is made before the fork: the child of a
  // process with threads may not allocate.
  std::vector<std::string> all{ORVEX_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `all`, so `all` must be complete first and outlive
  // argv.
  for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
  int from_child[2];
  if (pipe(from_child) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(from_child[1], 1);
    close(from_child[0]);
    close(from_child[1]);
    // As a shell starts a program: no signal ignored on the way in (the
    // test process ignores SIGPIPE).
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // Failures leave through _exit(), which skips the exit handlers and stdio buffers copied from
    // the test process.
    if (chdir(workdir.c_str()) != 0) _exit(127);
    if (setup.file_size_limit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a writing end, the pipe would never report end of file.
  close(from_child[1]);
  if (pid < 0) {
    close(from_child[0]);
    return;
  }
  pid_ = pid;
  if (setup.close_output) {
    close(from_child[0]);
  } else {
    out_fd_ = from_child[0];
  }
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

bool ToolProcess::read_some(int timeout_ms) {
  if (out_fd_ < 0) return false;
  pollfd fd{out_fd_, POLLIN, 0};
  int r = poll(&fd, 1, timeout_ms);
  // An interrupted poll counts as progress, so callers try again; a timeout returns false with
  // out_fd_ still open.
  if (r <= 0) return r < 0 && errno == EINTR;
  char chunk[4096];
  ssize_t n = read(out_fd_, chunk, sizeof(chunk));
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out.append(chunk, static_cast<size_t>(n));
  return true;
}

bool ToolProcess::wait_for(const std::string& prefix, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (out.compare(0, prefix.size(), prefix) == 0 || out.find("\n" + prefix) != std::string::npos) return true;
    if (ms_left(deadline) == 0 || !read_some(ms_left(deadline))) {
      // read_some() also returns false on a mere timeout; only a closed pipe or a passed deadline
      // ends the search.
      if (out_fd_ < 0 || ms_left(deadline) == 0) return false;
    }
  }
}

void ToolProcess::close_output() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

void ToolProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int ToolProcess::wait(int timeout_ms) {
  if (pid_ <= 0) return -1000;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Draining comes before reaping: a child with more output than the pipe holds would block in
  // write and never exit.
  while (read_some(ms_left(deadline))) {
  }
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (ms_left(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Forgetting the reaped id keeps the destructor and signal() from hitting an unrelated
      // process that reuses it.
      pid_ = -1;
      return -1000;
    }
    usleep(2000);
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by SIGKILL (9) gives 137, by SIGPIPE (13) 141.
  return 128 + WTERMSIG(status);
}

ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args, ToolProcess::Setup setup) {
  ToolProcess p(args, dir, setup);
  int status = p.wait(60000);
  return ToolRun{status, p.out};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order, so sorting makes comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tools_test
