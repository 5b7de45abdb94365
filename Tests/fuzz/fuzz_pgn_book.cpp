// libFuzzer target: arbitrary bytes as a PGN file for book building. The
// games are counted and the book written; every node must hold a legal
// count, and the written file must be sorted whole records.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fen.h"
#include "board/tables.h"
#include "book/book.h"
#include "book/make_book.h"

static BoardThread* thread_record() {
  static BoardThread* t = [] {
    init_tables();
    generate_keys();
    auto* r = new BoardThread{};
    r->position.owner = r;
    set_fen(r->position, START_FEN);
    return r;
  }();
  return t;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BoardThread& t = *thread_record();
  BookCounts counts;
  // A small memory limit now and then, so the out-of-memory path runs too.
  book_counts_init(counts, size > 0 && data[0] == 'M' ? 2048 : 0);
  bool ok = count_pgn_text(counts, t, reinterpret_cast<const char*>(data), size);
  if (ok) {
    for (int64_t i = 0; i < counts.node_count; ++i)
      if (counts.nodes[i].won + counts.nodes[i].lost + counts.nodes[i].drawn == 0) std::abort();
    const char* path = "fuzz_pgn_book.bin";
    int64_t written = write_book_file(counts, path);
    if (written >= 0) {
      std::FILE* f = std::fopen(path, "rb");
      if (!f) std::abort();
      BookEntry e, last{};
      int64_t n = 0;
      while (read_book_entry(f, &e)) {
        if (n && e.key < last.key) std::abort();
        last = e;
        n++;
      }
      std::fclose(f);
      if (n != written) std::abort();
    }
  }
  book_counts_free(counts);
  return 0;
}
