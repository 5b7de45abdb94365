// libFuzzer target: arbitrary bytes as a PGN file for the scanner. The first
// byte chooses the mode (1..4); the rest is fed line by line, games are
// replayed and their lines written to /dev/null. Nothing may read or write
// out of bounds or hang, whatever the tags, comments, tokens and lengths.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_tools_common.h"
#include "search/thread.h"
#include "tools/pgn_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init_engine();
  if (size == 0) return 0;
  static FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return 0;
  int mode = 1 + data[0] % 4;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  PgnScanner scanner(mode, sink, sink, game_record()->position);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    scanner.feed_line(text.substr(start, end - start));
    start = end + 1;
  }
  scanner.finish();
  return 0;
}
