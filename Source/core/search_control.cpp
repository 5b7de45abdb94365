/*
 * Defines the shared search record and resets it field by field. Its atomic members rule out
 * assigning a fresh struct over it, so a new field needs its own line here. The reset is many
 * separate writes, so a search running meanwhile could see old and new values mixed.
 */
#include "core/search_control.h"

SearchControl control;

void reset_search_control() {
  control.tt_enabled = 1;
  control.tt_generation = 0;
  control.root_side = 0;
  control.state.store(0);
  control.book_move = 0;
  control.target_nps = 0;
  control.throttle.store(0);
  control.clock[0] = control.clock[1] = 0;
  control.moves_to_go = 0;
  control.target_time = 0;
  control.elapsed.store(0);
  control.start_time = 0;
  control.stop.store(0);
  control.quit.store(0);
  control.infinite.store(0);
  control.iteration_depth.store(0);
  control.completed_depth.store(0);
  control.score.store(0);
  // Indices run from 0 to 80, so the default depth limit of 80 still fits.
  for (int i = 0; i < MAX_DEPTH_ENTRIES; ++i) {
    control.pv[i] = 0;
    control.score_history[i] = 0;
    control.best_move_history[i] = 0;
    control.nodes_per_depth[i].store(0);
  }
  control.best_move_change_depth = 0;
  control.single_reply = 0;
  control.last_full_depth = 0;
  control.last_full_elapsed = 0;
  control.root_eval = 0;
  control.root_qscore = 0;
  // Zero is a real WDL result, so "none" needs -1.
  control.root_tb_result = -1;
  control.tb_score[0] = control.tb_score[1] = 0;
  control.tb_move = 0;
  control.hash_fill = 0;
  for (int i = 0; i < MAX_MULTIPV; ++i) {
    control.multipv_move[i] = 0;
    control.multipv_score[i] = 0;
  }
  control.total_nodes = 0;
  control.eval_probes = control.eval_hits = 0;
  control.tt_probes = control.tt_hits = 0;
  control.pawn_probes = control.pawn_hits = 0;
  control.tb_hits = 0;
  control.seldepth = 0;
  control.engine_move = 0;
  control.self_play = 0;
}
