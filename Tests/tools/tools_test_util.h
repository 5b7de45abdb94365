#pragma once
// Shared helpers of the tools tests: a scratch folder per test, whole-file
// reading and writing, and the engine set up for short tool searches.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../search/search_fixture.h"
#include "core/settings.h"
#include "tools/tool_io.h"

namespace tools_test {

// A fresh folder under the system's temporary folder, removed again by the
// destructor. The name carries the test's name and the process id.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& text);
std::vector<std::string> read_lines(const std::string& name);
bool contains(const std::string& text, const std::string& part);

// The engine with quiet, deterministic settings for tool runs: one thread,
// the given depth, no output file names set.
void reset_tool_settings(int depth);

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string captured(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// The engine binary as a child process for the tests of exit statuses,
// signals and failed writes: it runs in `workdir` with its standard input
// closed; its standard output is a pipe that wait() reads (or, with
// close_output, a pipe whose reading end is closed, so that its first write
// raises SIGPIPE). A nonzero file_size_limit (bytes) is its RLIMIT_FSIZE,
// as `ulimit -f` sets it.
class ToolProcess {
 public:
  struct Setup {
    unsigned long long file_size_limit = 0;
    bool close_output = false;
  };
  ToolProcess(const std::vector<std::string>& args, const std::string& workdir, Setup setup);
  ToolProcess(const std::vector<std::string>& args, const std::string& workdir)
      : ToolProcess(args, workdir, Setup{}) {}
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Reads output until a line starting with prefix has arrived (true) or
  // timeout_ms passed or the output ended (false).
  bool wait_for(const std::string& prefix, int timeout_ms);
  void signal(int sig);
  // Closes the reading end of the output pipe: the next write raises
  // SIGPIPE, as when the reader of `orvex ... | head` has ended.
  void close_output();
  // Waits for the end, reading the output: the exit status, 128 + the
  // signal's number when a signal ended the process, or -1000 when it had
  // to be killed after timeout_ms.
  int wait(int timeout_ms);

  std::string out;  // what it printed so far

 private:
  bool read_some(int timeout_ms);
  int pid_ = -1;
  int out_fd_ = -1;
};

// Runs the engine in dir with args to its end and returns the exit status
// (as ToolProcess::wait) and its output.
struct ToolRun {
  int status;
  std::string out;
};
ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args, ToolProcess::Setup setup = {});

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace tools_test
