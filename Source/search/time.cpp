/*
 * Turns the clock settings into a time budget before a search and decides during the search when
 * that budget is spent. PrepareSearch resets the published results in control, settles the
 * strength limit and leaves target_time behind. CheckTime then compares the elapsed time with that
 * target, stretched or cut according to how the search is going, and raises control.stop. The two
 * functions share control, so PrepareSearch has to finish before CheckTime can give a meaningful
 * answer.
 */
#include "search/time.h"

#include <cmath>
#include <cstdlib>

#include "board/fen.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "search/thread.h"

double elo_from_nps(double nps) {
  if (nps <= ELO_OFFSET) return 0;
  return ELO_SLOPE * std::log(nps - ELO_OFFSET) + ELO_BASE;
}

// For a request of 2000 the first probe, 5000005, gives about 2844, so it becomes the upper bound
// and the next probe is 2500007.5. Requests outside the model's range close in on 10 or 10000000.
double nps_from_elo(double elo) {
  double low = 10, high = 10000000, probe = 5000005;
  // The model is monotonic, so 100 halvings are far more than enough; the cap
  // keeps a request below the model's range from looping forever.
  for (int step = 0; step < 100; ++step) {
    double e = elo_from_nps(probe);
    if (std::fabs(e - elo) <= 0.5) break;
    if (e < elo) {
      low = probe;
      probe = (probe + high) / 2;
    } else {
      high = probe;
      probe = (low + probe) / 2;
    }
  }
  return probe;
}

// Without a calibration the top comes to 2953. The cap at 32767 keeps the value within the int16_t
// that UCI_Elo is stored as.
int uci_elo_max() {
  double top = options.calib_nps > 0 ? options.calib_elo : elo_from_nps(10000000);
  int t = top > 32767 ? 32767 : static_cast<int>(top);
  return t < UCI_ELO_MIN ? UCI_ELO_MIN : t;
}

// The added 0.1 ms keeps a reading taken right at the start above zero.
static inline float elapsed_now() {
  return static_cast<float>(platform::now_seconds() - control.start_time + 0.0001);
}

void RestartClock() {
  control.start_time = platform::now_seconds();
  control.elapsed.store(0, std::memory_order_relaxed);
}

float ReadElapsed() {
  float e = elapsed_now();
  control.elapsed.store(e, std::memory_order_relaxed);
  return e;
}

void PrepareSearch() {
  SearchThread* game = game_record();
  control.start_time = platform::now_seconds();
  control.elapsed.store(0, std::memory_order_relaxed);
  int side = game ? game->position.side : 0;
  control.root_side = static_cast<uint8_t>(side);

  // Strength limit.
  if (options.UCI_LimitStrength && options.UCI_Elo > 0) {
    double target = nps_from_elo(options.UCI_Elo);
    // A target within 30 nodes per second of the calibrated speed, or above it, counts as full
    // strength: the limit is switched off and UCI_Elo is overwritten in the options.
    if (target > options.calib_nps - 30) {
      options.UCI_LimitStrength = 0;
      control.target_nps = options.calib_nps;
      options.UCI_Elo = static_cast<int16_t>(options.calib_elo);
    } else {
      control.target_nps = static_cast<float>(target);
    }
  } else {
    // No limit, or a limit without a strength: full speed.
    control.target_nps = options.calib_nps;
    // The budget code below tests UCI_Elo even without a limit, so it must hold the calibrated
    // strength by then.
    options.UCI_Elo = static_cast<int16_t>(options.calib_elo);
  }

  int rule50 = game ? game->position.rule50 : 0;
  control.score.store(rule50 > 100 ? 0 : -10000, std::memory_order_relaxed);

  control.completed_depth.store(0, std::memory_order_relaxed);
  control.target_time = 0;
  control.iteration_depth.store(0, std::memory_order_relaxed);
  control.total_nodes = 0;
  control.pv[1] = 0;
  control.best_move_change_depth.store(0, std::memory_order_relaxed);
  control.single_reply.store(0, std::memory_order_relaxed);
  control.last_full_depth.store(0, std::memory_order_relaxed);
  control.last_full_elapsed.store(0, std::memory_order_relaxed);
  control.eval_probes = control.eval_hits = 0;
  control.tt_probes = control.tt_hits = 0;
  control.pawn_probes = control.pawn_hits = 0;
  control.tb_hits = 0;
  control.seldepth = 0;
  for (int i = 0; i < MAX_DEPTH_ENTRIES; ++i) {
    // One below the lowest score, so CheckTime never takes an unfilled entry for a score drop.
    control.score_history[i].store(-10001, std::memory_order_relaxed);
    control.best_move_history[i].store(0, std::memory_order_relaxed);
    control.nodes_per_depth[i].store(0, std::memory_order_relaxed);
  }
  control.root_tb_result = -1;
  control.tb_score[0] = control.tb_score[1] = 0;
  control.tb_move = 0;
  for (int i = 0; i < MAX_MULTIPV; ++i) {
    control.multipv_move[i] = 0;
    control.multipv_score[i] = 0;
  }

  // Generations run from 1 to 31 and skip 0, the value in cleared slots, so an empty slot is never
  // counted as belonging to the current search.
  control.tt_generation = control.tt_generation + 1 >= 32 ? 1 : control.tt_generation + 1;
  if (options.Hash <= 0) control.tt_enabled = 0;

  control.elapsed.store(elapsed_now(), std::memory_order_relaxed);

  // Time budget.
  float clock = control.clock[side];
  int ply = game ? game->history_count : 0;
  int half = ply / 2;
  float target;
  if (options.level_moves == 0) {
    // At ply 10 half is 5, giving 27 moves to go and a target of clock / 28. At ply 21 the formula
    // reaches 22 and clock / 23, which the other branch then keeps, so the budget does not jump.
    if (ply <= 21) {
      control.moves_to_go = static_cast<int16_t>(32 - half);
      target = clock / (33 - half);
    } else {
      control.moves_to_go = 22;
      target = clock / 23;
    }
    if (options.Ponder) target *= 1.3f;
  } else if (options.level_moves == 1) {
    // With a fixed time per move the clock itself is replaced, because CheckTime works out the
    // remaining time from control.clock.
    control.clock[side] = options.level_time;
    clock = options.level_time;
    target = options.level_time;
    if (options.Ponder && control.moves_to_go > 2) target *= 1.3f;
  } else {
    int level = options.level_moves;
    // With 40 moves per period and 45 moves played, 35 remain and the divisor is 36. In UCI mode
    // moves_to_go is used as already set.
    if (!options.uci_mode) control.moves_to_go = static_cast<int16_t>(level - (half % level));
    int divisor = control.moves_to_go + 1;
    if (divisor < 1) divisor = 1;  // a negative movestogo must not divide by zero
    target = clock / divisor;
    if (options.Ponder && control.moves_to_go > 2) target *= 1.3f;
  }
  if (options.UCI_Elo <= 2399) target *= 0.85f;
  // The increment is added in full only when the clock is large beside it: 2 s adds 1.875 s at 60
  // s left but only 0.67 s at 2 s.
  if (options.increment > 0 && clock + 2 * options.increment != 0)
    target += options.increment * clock / (clock + 2 * options.increment);
  control.target_time = target;

  if (options.noise < 9999 && game) {
    char fen[128];
    position_to_fen(game->position, fen, false);
    if (options.uci_mode) {
      log_only("info string fen %s", fen);
      log_only("info string ply= %d, trg_time= %0.3f sec", game->history_count, control.target_time);
    } else {
      OutputLinef("fen %s", fen);
      OutputLinef("Ply= %d, cnt50= %d, Clock= %0.2fs, Target time= %0.2fs", game->history_count,
                  game->position.rule50, control.clock[side], control.target_time);
    }
  }
}

// The elapsed time is refreshed even when no decision follows. While pondering the function
// returns before any limit is applied, so the budget cannot end such a search.
void CheckTime() {
  float elapsed = ReadElapsed();
  uint16_t state = load_state();
  if (stop_requested()) return;
  if (!(state & (STATE_SEARCHING | STATE_BENCH)) || (state & STATE_PONDERING)) return;
  int d = control.iteration_depth.load(std::memory_order_relaxed);

  // control.clock is not reduced during the search, so the time used so far is subtracted here.
  float remaining = control.clock[control.root_side] - elapsed;
  if (remaining < 0) remaining = 0;
  float overhead = 0;
  // MoveOverhead is in milliseconds and anything above 24 counts as 25. A fixed time per move gets
  // no overhead, which also disables the low-clock stop below.
  if (options.level_moves != 1) overhead = options.MoveOverhead <= 24 ? options.MoveOverhead * 0.001f : 0.025f;
  float base = control.target_time < 0.01f ? 0.01f : control.target_time;
  // One legal move: nothing to choose, answer now (an analysis waits).
  if (control.single_reply.load(std::memory_order_relaxed) && !control.infinite.load(std::memory_order_relaxed)) {
    control.stop.store(1, std::memory_order_relaxed);
    return;
  }
  if (3 * overhead > remaining) control.stop.store(1, std::memory_order_relaxed);
  // The first iteration has no results to weigh yet: the budget holds
  // without extensions, so a root whose first iteration is slow (a huge
  // quiescence tree) still answers in time.
  if (d < 2) {
    if (elapsed >= base - overhead) control.stop.store(1, std::memory_order_relaxed);
    return;
  }
  int score = control.score.load(std::memory_order_relaxed);
  int margin = 20;
  // The margin grows with the score, so large scores need larger swings to matter: 335 keeps 20,
  // 800 gives 50.
  if (std::abs(score) > 335) margin = std::abs(score) / 16;

  SearchThread* t0 = thread_slot(0);
  if (!t0) return;
  float extension = 0;
  int status = t0->root_status.load(std::memory_order_relaxed);
  if (status == 1) {
    extension = 0.25f * remaining;
  } else if (status == 2) {
    extension = 0.05f * remaining;
  } else if (d > 4) {
    // Past depth 4, each drop against the last two depths and a recent best-move change add time.
    // A move that has long been stable gives time back: at depth 10 with the last change at depth
    // 4, a quarter of the base is cut.
    int change = control.best_move_change_depth.load(std::memory_order_relaxed);
    if (score <= control.score_history[d - 1].load(std::memory_order_relaxed) - margin) extension += 0.03f * remaining;
    if (score <= control.score_history[d - 2].load(std::memory_order_relaxed) - margin) extension += 0.03f * remaining;
    if (d - 2 <= change) extension += 0.02f * remaining;
    if (d > 6 && d - 5 > change) extension -= 0.25f * base;
  }
  int n = options.Threads;
  if (n > MAX_THREADS) n = MAX_THREADS;
  // A helper at least as deep as the completed depth and scoring clearly higher hints at a better
  // move, so the extension is raised to 5% of the remaining time. Larger extensions are left
  // alone.
  if (0.05f * remaining > extension && n > 1) {
    int completed = control.completed_depth.load(std::memory_order_relaxed);
    for (int i = 1; i < n; ++i) {
      SearchThread* h = thread_slot(i);
      if (!h) break;
      if (h->result_depth.load(std::memory_order_relaxed) >= completed &&
          h->root_score.load(std::memory_order_relaxed) > score + margin) {
        extension = 0.05f * remaining;
        break;
      }
    }
  }
  // With a base of 2 s, 0.025 s overhead and 60 s remaining, a root failing low may run until
  // 16.975 s.
  float limit = base - overhead + extension;
  if (elapsed >= limit) control.stop.store(1, std::memory_order_relaxed);
}
