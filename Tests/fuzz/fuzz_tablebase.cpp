// libFuzzer target: arbitrary bytes as the contents of a table file. The
// first byte picks the table name and kind the bytes are read as (so a
// mutated selector also feeds a file under the wrong name); the rest is the
// file. A file the parser accepts is then probed at fixed positions of that
// material, with both colour orientations and both sides to move. Nothing
// may read outside the bytes, crash or hang.
//
// Seeds: small real tables with their selector byte in front, made from
// Tests/data/syzygy by `make run-tablebase` after tablebase_seeds.txt.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/tables.h"
#include "tablebase/tbchess.h"
#include "tablebase/tbdecode.h"
#include "tablebase/tbfiles.h"

namespace {

struct Table {
  const char* name;
  int kind;
};

constexpr Table TABLES[] = {
    {"KQvK", TB_WDL},  {"KQvK", TB_DTZ},  {"KRvK", TB_WDL},   {"KPvK", TB_WDL},   {"KPvK", TB_DTZ},
    {"KBvKB", TB_WDL}, {"KNvKN", TB_WDL}, {"KRvKR", TB_DTZ},  {"KQvKQ", TB_DTZ},  {"KPPvK", TB_DTZ},
    {"KRPvK", TB_WDL}, {"KBNvK", TB_WDL}, {"KNNvK", TB_WDL},  {"KPvKP", TB_WDL},  {"KPvKP", TB_DTZ},
    {"KQvKR", TB_WDL},
};
constexpr int TABLE_COUNT = sizeof(TABLES) / sizeof(TABLES[0]);

struct Prepared {
  TableShape shape;
  std::vector<TBPosition> positions;
};

BoardThread* board_thread;

// Random legal positions of the table's material (white as the file names
// it), 12 of them.
std::vector<TBPosition> positions_of(const char* name) {
  std::mt19937 rng(12345);
  std::vector<TBPosition> out;
  Position& pos = board_thread->position;
  pos.owner = board_thread;
  while (out.size() < 12) {
    char board[64] = {};
    int colour = 0;
    bool ok = true;
    for (const char* c = name; *c && ok; ++c) {
      if (*c == 'v') {
        colour = 1;
        continue;
      }
      int sq = *c == 'P' ? 8 + static_cast<int>(rng() % 48) : static_cast<int>(rng() % 64);
      if (board[sq]) ok = false;
      board[sq] = colour ? static_cast<char>(*c + 32) : *c;
    }
    if (!ok) continue;
    char fen[100];
    const int n = placement_field(board, fen);
    snprintf(fen + n, sizeof(fen) - n, " %c - -", (rng() & 1) ? 'w' : 'b');
    set_fen(pos, fen);
    TBPosition tp;
    if (!position_is_sound(pos) || !tb_position_from(pos, 0, &tp)) continue;
    out.push_back(tp);
  }
  return out;
}

std::vector<Prepared>& prepared() {
  static std::vector<Prepared> tables = [] {
    init_tables();
    generate_keys();
    tb_init();  // builds the index tables; no path, so no files
    board_thread = new BoardThread{};
    std::vector<Prepared> t(TABLE_COUNT);
    for (int i = 0; i < TABLE_COUNT; ++i) {
      if (!tb_shape_from_name(TABLES[i].name, &t[i].shape)) abort();
      t[i].positions = positions_of(TABLES[i].name);
    }
    return t;
  }();
  return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Prepared>& tables = prepared();
  if (size < 1) return 0;
  const int which = data[0] % TABLE_COUNT;
  const int kind = TABLES[which].kind;
  // The bytes in a buffer of their own size, so any read past them is seen.
  std::vector<uint8_t> file(data + 1, data + size);
  KindData* parsed = parse_table(tables[which].shape, kind, file.data(), file.size());
  if (!parsed) return 0;
  const TableShape& shape = tables[which].shape;
  for (const TBPosition& p : tables[which].positions) {
    for (int flip = 0; flip < 2; ++flip) {
      for (int side = 0; side < 2; ++side) {
        // The prober mirrors the table onto the position; give it the
        // colour-exchanged position when it flips.
        TBPosition q = p;
        if (flip) std::swap(q.white, q.black);
        int value = 0;
        if (kind == TB_WDL) {
          int r = decode_value(shape, *parsed, kind, q, flip, side, 0, &value);
          if (r == 1 && (value < -2 || value > 2)) abort();
        } else {
          for (int wdl : {-2, -1, 1, 2}) decode_value(shape, *parsed, kind, q, flip, side, wdl, &value);
        }
      }
    }
  }
  free_kind_data(parsed);
  return 0;
}
