#pragma once
// Shared start of the offline tools' fuzz targets (fuzz_epd, fuzz_pgn): the
// board tables, the hash keys, the settings and the game record whose
// position the readers set up. No search runs and nothing is evaluated, so
// neither the hash table nor the network is loaded. The tools' messages go
// to /dev/null.

#include <cstdio>
#include <cstdlib>

#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "search/thread.h"

inline void fuzz_init_engine() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  SearchThread* game = allocate_game_record();
  if (!game) std::abort();
  eval_game_record = game;
  init_tables();
  generate_keys();
  set_default_options(options);
  reset_search_control();
}
