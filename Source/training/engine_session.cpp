#include "training/engine_session.h"

#include <cstdio>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/nn.h"
#include "eval/params.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"

SearchThread* start_engine_session(int hash_mb, const char* net_file) {
  static bool started = false;
  if (started) return game_record();
  SearchThread* game = allocate_game_record();
  if (!game) {
    fprintf(stderr, "cannot allocate the game record\n");
    return nullptr;
  }
  eval_game_record = game;
  init_tables();
  build_kpk_table();
  set_default_options(options);
  reset_search_control();
  control.tt_enabled = 1;
  options.Hash = hash_mb;
  options.Threads = 1;
  options.Ponder = 0;
  options.MultiPV = 1;
  options.OwnBook = 0;
  options.noise = 1e9f;    // no progress lines
  options.uci_mode = 0;    // no currmove lines
  options.Contempt = 0;
  options.Use_NN_eval = 0;
  if (!tt_allocate()) {
    fprintf(stderr, "cannot allocate a %d MB hash table\n", hash_mb);
    return nullptr;
  }
  init_eval_params();
  set_fen(game->position, START_FEN);
  if (net_file && !load_engine_network(net_file)) return nullptr;
  started = true;
  return game;
}

bool load_engine_network(const char* path) {
  // Through the engine's own loader, so training and play use the same
  // network: a file that does not load leaves the hand-crafted evaluation.
  if (!load_network_from(path)) {
    fprintf(stderr, "cannot use network %s\n", path);
    return false;
  }
  options.Use_NN_eval = 1;
  return true;
}

SearchOutcome search_fixed_nodes(uint64_t nodes) {
  options.node_limit = nodes;
  options.depth_limit = 80;
  PrepareSearch();
  SearchOutcome out{0, 0, 0};
  if (prepare_thread(0) != 0) return out;
  control.stop.store(0, std::memory_order_relaxed);
  // The bench state: no contempt, no input polling, no time limit.
  set_state(STATE_BENCH);
  search_root(0);
  set_state(0);
  control.stop.store(0, std::memory_order_relaxed);
  out.score = control.score.load(std::memory_order_relaxed);
  out.best = control.pv[1];
  out.nodes = thread_slot(0)->nodes.load(std::memory_order_relaxed);
  return out;
}

void play_game_move(Move m) {
  SearchThread& game = *game_record();
  make_move(game.position, m);
  game.game_history[game.history_count].move = MOVE_NONE;
  game.ply = 1;
}

void clear_search_memory() {
  tt_clear();
  if (SearchThread* t = thread_slot(0)) {
    memset(t->eval_cache, 0, sizeof(t->eval_cache));
    memset(t->pawn_cache, 0, sizeof(t->pawn_cache));
  }
  SearchThread* game = game_record();
  memset(game->eval_cache, 0, sizeof(game->eval_cache));
  memset(game->pawn_cache, 0, sizeof(game->pawn_cache));
}

int static_score() {
  SearchThread& game = *game_record();
  // Ply 1: the evaluation cache answers only deeper in a search, so this is
  // always a fresh evaluation. The bench state keeps contempt out of it.
  uint16_t state = load_state();
  set_state(STATE_BENCH);
  int v = evaluate(game, game.position.side, 1, 0);
  set_state(state);
  return v;
}
