/*
 * Sets up one engine per process and runs whole searches on its single game record. The helpers
 * call init_engine() or reach it through run_search(), so the set-up happens on whichever call
 * comes first. Position, options and control are shared and carry over from test to test, so a
 * test resets the settings and sets its position before it searches.
 */
#include "search_fixture.h"

#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/params.h"
#include "search/params.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"

namespace search_test {

SearchThread* init_engine() {
  static SearchThread* game = nullptr;
  if (game) return game;
  init_tables();
  build_kpk_table();
  set_default_options(options);
  // Set after the defaults, which may overwrite it, and before tt_allocate() below.
  options.Hash = 16;
  reset_search_control();
  init_eval_params();
  game = allocate_game_record();
  eval_game_record = game;
  testing::internal::CaptureStdout();  // the allocation line
  tt_allocate();
  load_network();  // the built-in network, as at start-up
  testing::internal::GetCapturedStdout();
  set_fen(game->position, START_FEN);
  return game;
}

void reset_settings() {
  init_engine();
  // The table is not reallocated here, so its size setting is kept across the defaults.
  int32_t hash = options.Hash;
  set_default_options(options);
  options.Hash = hash;
  options.noise = 9999;
  options.Threads = 1;
  options.Ponder = 0;
  options.level_moves = 1;
  options.level_time = 1000;
  control.tt_enabled = 1;
  control.stop.store(0);
  set_state(0);
}

void set_game(const char* fen) {
  SearchThread* game = init_engine();
  game->position.owner = game;
  set_fen(game->position, fen);
}

Move run_search() {
  init_engine();
  set_state(STATE_SEARCHING);
  PrepareSearch();
  // Cleared so that a search that publishes no move returns 0 rather than the move of the previous
  // run.
  control.pv[1] = control.pv[2] = 0;
  control.iteration_depth.store(0);
  control.stop.store(0);
  search_master();
  set_state(0);
  return control.pv[1];
}

Move run_fresh_search() {
  tt_clear();
  return run_search();
}

std::string move_text(Move m) {
  SearchThread* game = init_engine();
  char buf[16];
  move_to_coord(game->position, game->position.side, m, buf);
  return buf;
}

Move find_move(const char* coord) {
  SearchThread* game = init_engine();
  Position& pos = game->position;
  game->ply = 1;
  MoveEntry* list = gen_all(pos);
  for (MoveEntry* e = list; e->move != MOVE_END; ++e) {
    // The list can hold zeroed entries and illegal moves; both are passed over, and without a
    // match the result is 0.
    if (!e->move || !is_legal(pos, pos.side, e->move)) continue;
    char buf[16];
    move_to_coord(pos, pos.side, e->move, buf);
    if (strcmp(buf, coord) == 0) return e->move;
  }
  return 0;
}

}  // namespace search_test
