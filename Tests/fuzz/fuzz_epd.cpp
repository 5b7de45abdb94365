// libFuzzer target: arbitrary bytes as an EPD file. Every line goes through
// the readers of the EPD tools: the line reader, the operation parser, the
// position check, the best-move, avoid-move and points scoring, the training
// record conversion and the lenient numbers. Nothing may read or write out
// of bounds, and a line the position check accepts must give a record that
// reads back as the same position.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "fuzz_tools_common.h"
#include "search/thread.h"
#include "tools/epd.h"
#include "tools/epd_to_bin.h"
#include "tools/tool_io.h"
#include "tools/training_data.h"

static Move first_legal_move(Position& pos) {
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
    if (e->move && is_legal(pos, pos.side, e->move)) return e->move;
  return MOVE_NONE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init_engine();
  // The bytes as a file, read back by the tools' line reader.
  static const std::string name = "/tmp/fuzz_epd_" + std::to_string(getpid()) + ".epd";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  Position& pos = game_record()->position;
  LineReader in;
  if (!in.open(name.c_str())) return 0;
  EpdLine e;
  while (in.next()) {
    epd_line_skipped(in.line, 10);
    parse_epd(in.line.c_str(), e);
    read_clamped_int(e.ce.c_str(), 1000000);
    set_fen(pos, e.fen.c_str());
    if (!position_is_sound(pos)) continue;
    Move best = first_legal_move(pos);
    epd_best_move_correct(pos, e.bm, best);
    epd_avoid_move_correct(pos, e.am, best);
    int max = 0;
    epd_c0_points(pos, e.c0, best, &max);
    TrainingRecord rec;
    if (epd_to_record(e, pos, nullptr, rec)) {
      HashKey key = pos.key;
      if (!unpack_training_record(rec, pos) || pos.key != key) std::abort();
    }
  }
  in.close();
  std::remove(name.c_str());
  return 0;
}
