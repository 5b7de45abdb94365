// Stands in for libFuzzer's driver when a fuzz target is built with the
// normal compiler for the tests: every input file is read whole and handed
// to the target's LLVMFuzzerTestOneInput once, in name order. A target that
// crashes or aborts on one of them (its own checks call abort) fails the
// test, as does one that no longer builds.
//
//   fuzz_replay_X [--copy-dir FROM TO] [--copy-tail FROM TO]
//                 [--selector LIST DIR] INPUT...
//
// INPUT is a file or a folder of files (a seed corpus). Before the inputs:
// --copy-dir copies a folder into the working folder (the tablebases the
// protocol targets probe), --copy-tail copies a file without its first byte
// (the book of the protocol targets is a book seed without its selector),
// and --selector adds inputs made of a selector byte and a file: one line
// "N NAME" of LIST for each, NAME a file of DIR (the tablebase seeds).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "can't read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Input {
  std::string name;
  std::string bytes;
};

void add_path(const fs::path& path, std::vector<Input>& inputs) {
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(path))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) inputs.push_back({f.string(), read_whole(f)});
  } else {
    inputs.push_back({path.string(), read_whole(path)});
  }
}

void add_selector_inputs(const fs::path& list, const fs::path& dir, std::vector<Input>& inputs) {
  std::istringstream lines(read_whole(list));
  int selector;
  std::string name;
  while (lines >> selector >> name) {
    std::string bytes = read_whole(dir / name);
    bytes.insert(bytes.begin(), static_cast<char>(selector));
    inputs.push_back({name, bytes});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--copy-dir" || a == "--copy-tail" || a == "--selector") && i + 2 < argc) {
      fs::path from = argv[i + 1], to = argv[i + 2];
      i += 2;
      if (a == "--copy-dir") {
        fs::create_directories(to);
        fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
      } else if (a == "--copy-tail") {
        std::string bytes = read_whole(from);
        std::ofstream(to, std::ios::binary) << bytes.substr(bytes.empty() ? 0 : 1);
      } else {
        add_selector_inputs(from, to, inputs);
      }
      continue;
    }
    add_path(a, inputs);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  for (const Input& in : inputs) {
    // The last name on the error stream names the input of a crash.
    std::fprintf(stderr, "%s\n", in.name.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.bytes.data()), in.bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return 0;
}
