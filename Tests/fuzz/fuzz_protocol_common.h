#pragma once
// Shared set-up of the protocol fuzz targets: the engine's tables and
// records once, a small hash table, and output sent to /dev/null.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/fen.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/params.h"
#include "search/thread.h"
#include "search/tt.h"

inline void fuzz_init_engine() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!freopen("/dev/null", "w", stdout)) abort();
  init_tables();
  build_kpk_table();
  set_default_options(options);
  options.Hash = 1;
  reset_search_control();
  init_eval_params();
  SearchThread* game = allocate_game_record();
  eval_game_record = game;
  tt_allocate();
  load_network();  // the built-in network, as at start-up
  saved_options = options;
}

// Inputs whose commands would legitimately take long (deep perft, a huge
// hash table, loading a network) are skipped: they are slow, not faulty.
inline bool fuzz_input_is_slow(const std::string& text) {
  return text.find("perft") != std::string::npos || text.find("Hash") != std::string::npos ||
         text.find("NN_File") != std::string::npos;  // reloads a network (its own target fuzzes that)
}

// Feeds the data line by line to handler, returning to idle after each line
// so that no search is ever started.
template <typename Handler>
void fuzz_lines(const uint8_t* data, size_t size, Handler handler) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (fuzz_input_is_slow(text)) return;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    handler(line.c_str());
    set_state(0);
    control.stop.store(0);
    control.quit.store(0);
    start = end + 1;
  }
  // Keep the game record from filling up across inputs.
  set_fen(game_record()->position, START_FEN);
  set_default_options(options);
  options.Hash = 1;
}
