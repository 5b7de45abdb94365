#pragma once
// A child process on pipes for the conversation tests: start the engine,
// send lines, read its output lines with timeouts, wait for its exit.

#include <string>
#include <vector>

class EngineProcess {
 public:
  // Starts program with the arguments; stdin and stdout are pipes, stderr
  // is inherited. A nonzero address_space_limit (bytes) caps the child's
  // address space, so that large allocations fail as on a small machine; a
  // nonzero file_size_limit (bytes) caps the files it writes, so that writes
  // fail as on a full disk.
  explicit EngineProcess(const std::vector<std::string>& argv, const std::string& workdir = "",
                         unsigned long long address_space_limit = 0, unsigned long long file_size_limit = 0);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool running() const { return pid_ > 0; }
  void send(const std::string& line);  // a newline is added
  void send_raw(const std::string& bytes);
  void close_input();

  // Next output line, or false after timeout_ms or at the end of output.
  bool read_line(std::string& line, int timeout_ms);
  // Reads lines until one starts with prefix; every line read is appended to
  // seen (when given). False on timeout or end of output.
  bool wait_for(const std::string& prefix, int timeout_ms, std::vector<std::string>* seen = nullptr);
  // True when no line arrives within timeout_ms (lines that do arrive are
  // appended to seen).
  bool quiet_for(int timeout_ms, std::vector<std::string>* seen = nullptr);

  // Waits for the exit; returns the exit status, or -1000 when the process
  // had to be killed after timeout_ms.
  int wait_exit(int timeout_ms);

 private:
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};
