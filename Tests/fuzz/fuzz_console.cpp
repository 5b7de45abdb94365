// Fuzz target: lines of arbitrary bytes through the console interpreter.

#include <cstddef>
#include <cstdint>

#include "fuzz_protocol_common.h"
#include "protocol/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init_engine();
  fuzz_lines(data, size, [](const char* line) { HandleConsoleLine(line); });
  return 0;
}
