#pragma once
// A UCI conversation with the built engine over pipes, as a chess interface
// has it: start-up read up to the calibration line, lines sent, replies
// collected up to the next readyok, and the exit status at the end.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include <unistd.h>

namespace uci_session {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

inline constexpr int kTimeout = 10000;  // ms; generous for a loaded CI machine

// A scratch folder per test, so log and option files never collide.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = fs::temp_directory_path() /
           ("orvex_uci_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() { fs::remove_all(path); }
};

inline std::vector<std::string> args(std::initializer_list<std::string> extra) {
  std::vector<std::string> a{ORVEX_BINARY};
  a.insert(a.end(), extra);
  return a;
}

// Starts the engine and reads up to the calibration line of start-up.
struct Engine {
  EngineProcess process;
  Lines startup;
  explicit Engine(std::initializer_list<std::string> extra = {}, const std::string& dir = "",
                  unsigned long long address_space_limit = 0)
      : process(args(extra), dir, address_space_limit) {
    EXPECT_TRUE(process.wait_for("info string et=", kTimeout, &startup)) << "no calibration line";
  }
  void send(const std::string& s) { process.send(s); }
  // Several lines in one write, as an interface sends a burst of commands.
  void send_burst(std::initializer_list<std::string> lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\n";
    process.send_raw(bytes);
  }
  bool wait_for(const std::string& prefix, Lines* seen = nullptr) {
    return process.wait_for(prefix, kTimeout, seen);
  }
  // isready is answered at once: everything before readyok was the reply to
  // the lines sent before it.
  Lines reply_to(const std::string& line) {
    send(line);
    send("isready");
    Lines seen;
    EXPECT_TRUE(wait_for("readyok", &seen)) << "no readyok after " << line;
    if (!seen.empty()) seen.pop_back();
    // Progress lines of a running search are not part of a reply.
    Lines reply;
    for (auto& l : seen)
      if (l.rfind("info ", 0) != 0 || l.rfind("info string", 0) == 0) reply.push_back(l);
    return reply;
  }
  int quit() {
    send("quit");
    return process.wait_exit(kTimeout);
  }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}


}  // namespace uci_session
