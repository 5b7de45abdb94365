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

}  // namespace tools_test
