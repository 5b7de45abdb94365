#pragma once
// Command-line switches of the training program: "--name value" pairs and
// bare "--flag" switches after the subcommand.

#include <cstdint>
#include <string>
#include <vector>

class Args {
 public:
  // argv[first..argc) are the switches. Free words (not starting with "--"
  // and not a switch's value) are kept as positional arguments.
  Args(int argc, char** argv, int first);

  bool has(const char* name) const;
  std::string text(const char* name, const std::string& fallback) const;
  int64_t integer(const char* name, int64_t fallback) const;
  double number(const char* name, double fallback) const;
  // Every value given for a switch that may repeat (--data a --data b).
  std::vector<std::string> all(const char* name) const;
  const std::vector<std::string>& positional() const { return free_; }
  // Names given that are not in `known`; reported as errors by the caller.
  std::vector<std::string> unknown(const std::vector<std::string>& known) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::vector<std::string> free_;
};
