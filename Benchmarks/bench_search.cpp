// Search speed: the 20 benchmark positions at a fixed depth on one thread
// (nodes per second and the node-count signature), thread scaling at a fixed
// time per position, and the depth reached in a fixed time.
//
//   orvex_bench --benchmark_filter=SearchSignature    total nodes at depth 13
//   orvex_bench --benchmark_filter=SearchFixedDepth   nps at depth 11 (network, then
//                                                     hand-crafted evaluation)
//   orvex_bench --benchmark_filter=SearchThreads      nps with 1..16 threads
//   orvex_bench --benchmark_filter=SearchDepthInTime  depth reached in 1 s
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "board/fen.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/params.h"
#include "platform/clock.h"
#include "search/signature.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tools/bench.h"

namespace {

void init_search_engine() {
  static bool done = false;
  if (done) return;
  done = true;
  init_tables();
  build_kpk_table();
  set_default_options(options);
  reset_search_control();
  init_eval_params();
  SearchThread* game = allocate_game_record();
  eval_game_record = game;
  options.Hash = 64;
  tt_allocate();
  load_network();  // the built-in network, as at start-up
  set_fen(game->position, START_FEN);
}

void bench_settings(int threads) {
  init_search_engine();
  options.noise = 9999;
  options.Threads = static_cast<int16_t>(threads);
  options.Ponder = 0;
  options.level_moves = 1;
  options.node_limit = 0;
  options.MultiPV = 1;
}

// Searches the 20 benchmark positions to a fixed depth on one thread and
// reports the node total and speed as counters.
static uint64_t run_fixed_depth(benchmark::State& state) {
  bench_settings(1);
  uint64_t nodes = 0;
  double seconds = 0;
  for (auto _ : state) {
    nodes = 0;
    seconds = 0;
    for (int i = 0; i < BENCH_POSITIONS; ++i) {
      BenchResult r = bench_search_position(bench_fens[i], static_cast<int>(state.range(0)));
      nodes += r.nodes;
      seconds += r.seconds;
    }
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nps"] = nodes / (seconds > 0 ? seconds : 1);
  return nodes;
}

// Depth 13 on one thread: the total node count is the engine's signature.
void BM_SearchSignature(benchmark::State& state) {
  uint64_t nodes = run_fixed_depth(state);
  printf("signature depth %d nodes %llu\n", static_cast<int>(state.range(0)), static_cast<unsigned long long>(nodes));
}
BENCHMARK(BM_SearchSignature)->Arg(13)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SearchFixedDepth(benchmark::State& state) { run_fixed_depth(state); }
BENCHMARK(BM_SearchFixedDepth)->Arg(11)->Iterations(1)->Unit(benchmark::kSecond);

// The same with the hand-crafted evaluation (-use_hce).
void BM_SearchFixedDepthHce(benchmark::State& state) {
  bench_settings(1);
  options.Use_NN_eval = 0;
  run_fixed_depth(state);
  options.Use_NN_eval = 1;
}
BENCHMARK(BM_SearchFixedDepthHce)->Arg(11)->Iterations(1)->Unit(benchmark::kSecond);

// One search as the driver runs it: detached master, time check every
// millisecond, movetime of `seconds`.
struct TimedResult {
  uint64_t nodes;
  double seconds;
  int depth;
};

TimedResult timed_search(const char* fen, double seconds) {
  SearchThread* game = game_record();
  set_fen(game->position, fen);
  tt_clear();
  options.depth_limit = 80;
  options.level_time = static_cast<float>(seconds);
  options.UCI_Elo = 2400;  // plan the whole movetime
  options.calib_elo = 2400;
  set_state(STATE_SEARCHING);
  PrepareSearch();
  control.iteration_depth.store(0);
  control.stop.store(0);
  std::thread(search_master).detach();
  while (!(load_state() & STATE_FINISHED)) {
    CheckTime();
    platform::sleep_ms(1);
  }
  TimedResult r{control.total_nodes, ReadElapsed(), control.completed_depth.load()};
  set_state(0);
  return r;
}

void BM_SearchThreads(benchmark::State& state) {
  bench_settings(static_cast<int>(state.range(0)));
  uint64_t nodes = 0;
  double seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < BENCH_POSITIONS; ++i) {
      TimedResult r = timed_search(bench_fens[i], 0.5);
      nodes += r.nodes;
      seconds += r.seconds;
    }
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["nps"] = nodes / (seconds > 0 ? seconds : 1);
}
BENCHMARK(BM_SearchThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SearchDepthInTime(benchmark::State& state) {
  bench_settings(1);
  int depth_sum = 0;
  uint64_t nodes = 0;
  double seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < BENCH_POSITIONS; ++i) {
      TimedResult r = timed_search(bench_fens[i], 1.0);
      depth_sum += r.depth;
      nodes += r.nodes;
      seconds += r.seconds;
    }
  }
  state.counters["avg_depth"] = depth_sum / static_cast<double>(BENCH_POSITIONS);
  state.counters["nps"] = nodes / (seconds > 0 ? seconds : 1);
}
BENCHMARK(BM_SearchDepthInTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
