/*
 * Splits the command line once into name/value pairs and free words; the lookups then scan those
 * lists by exact name. Values stay text until integer or number converts them, and for these two
 * an empty value counts as no value.
 */
#include "training/args.h"

#include <cstdlib>

Args::Args(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "--" is too short to be a switch and becomes a free word.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::string value;
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else if (i + 1 < argc && std::string(argv[i + 1]).compare(0, 2, "--") != 0) {
        // Only a leading "--" keeps the next word from being the value, so "--quota -1" passes -1.
        value = argv[++i];
      }
      pairs_.emplace_back(name, value);
    } else {
      free_.push_back(a);
    }
  }
}

bool Args::has(const char* name) const {
  for (const auto& p : pairs_)
    if (p.first == name) return true;
  return false;
}

std::string Args::text(const char* name, const std::string& fallback) const {
  // Searched from the back, so the last of several equal switches wins.
  for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it)
    if (it->first == name) return it->second;
  return fallback;
}

int64_t Args::integer(const char* name, int64_t fallback) const {
  std::string v = text(name, "");
  return v.empty() ? fallback : std::strtoll(v.c_str(), nullptr, 10);
}

double Args::number(const char* name, double fallback) const {
  std::string v = text(name, "");
  return v.empty() ? fallback : std::strtod(v.c_str(), nullptr);
}

std::vector<std::string> Args::all(const char* name) const {
  std::vector<std::string> out;
  for (const auto& p : pairs_)
    if (p.first == name && !p.second.empty()) out.push_back(p.second);
  return out;
}

std::vector<std::string> Args::unknown(const std::vector<std::string>& known) const {
  std::vector<std::string> out;
  for (const auto& p : pairs_) {
    bool found = false;
    for (const auto& k : known) found = found || p.first == k;
    if (!found) out.push_back(p.first);
  }
  return out;
}
