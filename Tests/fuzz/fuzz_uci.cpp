// Fuzz target: a UCI session. The input's lines go to the UCI command
// handler; the searches they request run under the harness's small limits
// (see fuzz_protocol_common.h).

#include <cstddef>
#include <cstdint>

#include "fuzz_protocol_common.h"
#include "protocol/uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run_session(data, size, [](const char* line) { HandleUciLine(line); }, false);
  return 0;
}
