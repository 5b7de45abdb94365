// Fuzz target: a console session. The input's lines go where the engine's
// input sends them: to the console interpreter, or to the UCI handler once
// a line "uci" has switched dialects. The searches they request (go, an,
// mv, self) run under the harness's small limits, the board editor reads
// the lines after `edit` (see fuzz_protocol_common.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_protocol_common.h"
#include "protocol/input_poll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run_session(
      data, size,
      [](const char* line) {
        std::string copy(line);
        dispatch_line(copy.data());
      },
      true);
  return 0;
}
