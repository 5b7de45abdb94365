// libFuzzer target: arbitrary bytes as a network file. The loader must
// refuse every image that is not a complete network without reading past
// it; an image it accepts must evaluate positions (full refresh and from
// snapshots) inside its own arrays.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/fen.h"
#include "board/tables.h"
#include "eval/network.h"
#include "eval/nn.h"

static EvalThread* thread_record() {
  static EvalThread* t = [] {
    init_tables();
    generate_keys();
    auto* r = new EvalThread();
    memset(static_cast<void*>(r), 0, sizeof(EvalThread));
    r->position.owner = r;
    return r;
  }();
  return t;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t generation = 0;
  EvalThread& t = *thread_record();
  free_network(network);
  char error[160];
  if (!parse_network(data, size, network, error, sizeof(error), false)) {
    if (network.values) abort();  // a refused image leaves no network
    return 0;
  }
  network.generation = ++generation;
  const char* fens[] = {START_FEN, "r1bqk2r/pp1n1ppp/2pbpn2/3p4/2PP4/2N1PN2/PPQ2PPP/R1B1KB1R w KQkq -",
                        "qqqqqqqq/qqqqqqqq/qqqqqqqq/qqqqkqqq/QQQQKQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ b - -"};
  for (const char* fen : fens) {
    set_fen(t.position, fen);
    for (int ply : {0, 3}) {
      t.scratch.ply = static_cast<uint8_t>(ply);
      int v = evaluate_nn(t);
      if (v < -NN_SCORE_LIMIT || v > NN_SCORE_LIMIT) abort();
    }
  }
  return 0;
}
