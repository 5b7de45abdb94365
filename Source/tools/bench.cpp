/*
 * Measures search speed over a fixed list of positions. Each pass sets up the shared game record,
 * empties the hash table, prepares the search and runs it either directly on this thread or
 * through the search master, then adds the nodes and time from the shared control state to the
 * totals. The settings changed at the start are not put back, and the run ends by raising the quit
 * flag.
 */
#include "tools/bench.h"

#include <cstdlib>

#include "board/fen.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"

// The node total depends on every entry, so changing one makes results incomparable with earlier
// runs.
const char* const bench_fens[BENCH_POSITIONS] = {
    "r1bqkb1r/pp1ppppp/2n2n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R b KQkq -",
    "1n5k/3q3p/pp1p2pB/5r2/1PP1Qp2/P6P/6P1/2R3K1 w - -",
    "1r1qbr1k/4bp1p/p3p2Q/3pP3/2pP4/P1N1PN2/1PR2RP1/6K1 b - -",
    "2r1q2k/7p/p1np1P1P/8/1pP2R2/8/PP1Q4/R1KN2r1 b - -",
    "r2r2k1/5pp1/2bPp3/p1N4p/1qQ5/2P2P2/BP4PP/1K1R4 b - -",
    "5r1k/5rp1/p1n1p1qp/2P1p3/P7/4QN1P/5PP1/2R1R2K w - -",
    "2r3k1/1pq1b1p1/p1b1pr1p/8/PP2pP2/2P1B3/4B1PP/RQR4K w - -",
    "1r3b2/3R2pk/6q1/3Q1p2/p6P/4B2P/1P3P1K/8 w - -",
    "r2r2k1/6bp/1P2q1p1/4pp2/p1N5/2Q5/PPR3PP/4R2K b - -",
    "2r1q2k/7p/p1np1P1P/8/1pP2R2/8/PP1Q4/R1KN2r1 b - -",
    "r1bq1r1k/p1pnbpp1/1p2p3/6p1/3PB3/5N2/PPPQ1PPP/2KR3R w - - ",
    "r1b2rk1/1p1nbppp/pq1p4/3B4/P2NP3/2N1p3/1PP3PP/R2Q1R1K w - -",
    "r3r1kb/1npb1p1p/2q2np1/4p1B1/ppP1P2Q/1P2RNNP/P1B2PP1/3R2K1 w - -",
    "r2qk2r/1pp2ppp/p1pbbn2/8/3PP3/5N2/PP3PPP/RNBQR1K1 b kq -",
    "3q1r1k/1b3ppp/p1n5/1p1pPB2/2rP4/P6N/1P2Q1PP/R4RK1 w - -",
    "r1b1k2r/1p1pppb1/p5pp/3P4/q2p1B2/3P1Q2/PPP2PPP/R3R1K1 w kq -",
    "R4bk1/2Bbp2p/2p2pp1/1rPp4/3P4/4P2P/4BPPK/1q1Q4 w - -",
    "r2q1rk1/5ppp/3b4/1nnP2P1/1Q3BbP/Pp4N1/1P4B1/1KN2R1R b - -",
    "r7/5pk1/5p2/2p5/pp6/1P1B1KPN/P6P/8 b - -",
    "r2q3r/1p1bbQ2/4p1Bk/3pP3/1n1P1P1p/pP6/Pn4PP/R1B1R1K1 w - -",
};

void RunBenchmark(bool main_thread, void (*poll)()) {
  options.level_time = 99.0f;
  options.noise = 9999.0f;
  // Only a limit above 50 is replaced: 60 becomes 17, while 12 stays 12.
  if (options.depth_limit > 50) options.depth_limit = 17;
  OutputLinef("%s running benchmark using %d threads", "Orvex 6.50", options.Threads);
  // Starts above zero so that the final division is always defined.
  double total_time = 0.01;
  double total_nodes = 0;
  SearchThread& game = *game_record();
  for (int i = 0; i < BENCH_POSITIONS; ++i) {
    set_fen(game.position, bench_fens[i]);
    // Without this, entries left by one position could shorten the search of the next.
    tt_clear();
    PrepareSearch();
    if (main_thread) {
      if (prepare_thread(0) != 0) exit(-1);
      control.stop.store(0, std::memory_order_relaxed);
      set_state(STATE_BENCH);
      if (options.Threads > 0 && !stop_requested()) search_root(0);
      // Has to run before control.total_nodes is read below.
      sum_statistics();
    } else {
      control.iteration_depth.store(0, std::memory_order_relaxed);
      set_state(STATE_BENCH);
      control.stop.store(0, std::memory_order_relaxed);
      // The stop flag and the state are set first, so the master does not start on values left
      // from the previous position.
      start_search_master();
      wait_for_search(poll);
    }
    set_state(0);
    double elapsed = platform::now_seconds() - control.start_time + 0.0001;
    total_nodes += static_cast<double>(control.total_nodes);
    total_time += elapsed;
    OutputLinef("pos %2d: %6.2f seconds", i, elapsed);
  }
  OutputLinef("total time= %0.2f seconds, nodes= %.0f, nps= %.0f", total_time, total_nodes,
              total_nodes / total_time);
  control.quit.store(1, std::memory_order_relaxed);
}
