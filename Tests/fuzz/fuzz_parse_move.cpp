// libFuzzer target: arbitrary move text against a few positions. The first
// input byte picks the position, the rest is the text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "core/settings.h"

static const char* const fens[] = {
    START_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - -",
    "4k3/8/8/3pP3/8/5N2/8/1N2K3 w - d6",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf -",
};

static BoardThread* thread_record() {
  static BoardThread* t = [] {
    init_tables();
    generate_keys();
    auto* r = new BoardThread{};
    r->position.owner = r;
    return r;
  }();
  return t;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  BoardThread& t = *thread_record();
  int which = data[0] % (sizeof fens / sizeof fens[0]);
  options.uci_mode = (data[0] >> 4) & 1;
  options.UCI_Chess960 = (data[0] >> 5) & 1;
  set_fen(t.position, fens[which]);
  // The text exactly as long as the input, so that any read or write past
  // it is caught.
  std::vector<char> text(data + 1, data + size);
  text.push_back(0);
  Move m = 0;
  int ok = parse_move(t.position, text.data(), &m);
  if (ok) {
    if (!is_legal(t.position, t.position.side, m)) std::abort();
    Position before = t.position;
    make_move(t.position, m);
    unmake_move(t.position);
    if (std::memcmp(&before, &t.position, sizeof before) != 0) std::abort();
  }
  return 0;
}
