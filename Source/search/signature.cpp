/*
 * Runs one fixed-depth search per FEN on the calling thread and reads the results back from
 * control. The game record gets the FEN first, because PrepareSearch and prepare_thread both take
 * the position from there.
 */
#include "search/signature.h"

#include "board/fen.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"

BenchResult bench_search_position(const char* fen, int depth) {
  BenchResult r{0, 0, 0, 0};
  SearchThread* game = game_record();
  if (!game) return r;
  int8_t saved_depth = options.depth_limit;
  options.depth_limit = static_cast<int8_t>(depth);
  game->position.owner = game;
  set_fen(game->position, fen);
  tt_clear();
  uint16_t saved_state = load_state();
  PrepareSearch();
  set_state(STATE_BENCH);
  // A stop flag left set by an earlier search would make the test below skip search_root and leave
  // the node count at 0.
  control.stop.store(0, std::memory_order_relaxed);
  if (prepare_thread(0) == 0) {
    if (options.Threads > 0 && !stop_requested()) search_root(0);
    sum_statistics();
    r.nodes = control.total_nodes;
  }
  r.seconds = ReadElapsed();
  r.depth = control.completed_depth.load(std::memory_order_relaxed);
  r.best_move = control.pv[1];
  set_state(saved_state);
  options.depth_limit = saved_depth;
  return r;
}

uint64_t search_signature(const char* const* fens, int count, int depth) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += bench_search_position(fens[i], depth).nodes;
  return total;
}
