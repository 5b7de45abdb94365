#include "tools_test_util.h"

#include <unistd.h>

#include <cstring>

#include "core/search_control.h"

namespace tools_test {

ScratchDir::ScratchDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "tools";
  path = std::filesystem::temp_directory_path() / ("orvex_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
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

}  // namespace tools_test
