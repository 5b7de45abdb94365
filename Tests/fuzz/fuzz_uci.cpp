// Fuzz target: lines of arbitrary bytes through the UCI command handler.

#include <cstddef>
#include <cstdint>

#include "fuzz_protocol_common.h"
#include "protocol/uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init_engine();
  fuzz_lines(data, size, [](const char* line) { HandleUciLine(line); });
  return 0;
}
