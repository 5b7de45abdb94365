// libFuzzer target: arbitrary bytes as a book file, probed from a few
// positions in UCI and console form. Records whose first key byte is 0xFF
// get the key of the probed position, so that the found-record paths run.
// Any move returned must be legal.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/tables.h"
#include "book/book.h"
#include "book/polyglot_key.h"
#include "core/settings.h"

static const char* const fens[] = {
    START_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - -",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6",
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
  set_fen(t.position, fens[data[0] % (sizeof fens / sizeof fens[0])]);
  options.uci_mode = (data[0] >> 4) & 1;
  options.noise = 0;
  options.OwnBook_Variety = static_cast<uint8_t>(data[0] % 101);
  std::vector<uint8_t> bytes(data + 1, data + size);
  uint64_t key = polyglot_key(t.position);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 16) {
    if (bytes[i] != 0xFF) continue;
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(key >> (56 - 8 * b));
  }
  const char* path = "fuzz_book_probe.bin";
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  Move m = book_probe(t.position, path);
  if (m && !is_legal(t.position, t.position.side, m)) std::abort();
  return 0;
}
