// Evaluation speed: evaluate_hce over 1,143 positions from real games with
// the pawn cache cold (every call recomputes the pawn terms) and warm (the
// cache answers), the full evaluate() entry on the same positions, and the
// cost of building the king-and-pawn bitbase.
//
//   orvex_bench --benchmark_filter=Eval
//
// The per-call time is the counter per_eval (seconds, SI prefix); it includes
// copying the position into the thread record (a few nanoseconds).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/tables.h"
#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval/params.h"

namespace {

void init_eval_bench() {
  static bool done = false;
  if (done) return;
  done = true;
  init_tables();
  generate_keys();
  init_eval_params();
  build_kpk_table();
}

struct BenchThread {
  std::unique_ptr<EvalThread> thread;
  std::vector<Position> positions;
};

BenchThread& bench_thread() {
  static BenchThread b = [] {
    init_eval_bench();
    BenchThread out;
    out.thread = std::make_unique<EvalThread>();
    std::memset(static_cast<void*>(out.thread.get()), 0, sizeof(EvalThread));
    EvalThread& t = *out.thread;
    std::ifstream in(std::string(ORVEX_TEST_DATA) + "/eval_positions.fen");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      t.position.owner = &t;
      set_fen(t.position, line.c_str());
      out.positions.push_back(t.position);
    }
    return out;
  }();
  return b;
}

void run_hce(benchmark::State& state, int ply) {
  BenchThread& b = bench_thread();
  EvalThread& t = *b.thread;
  if (b.positions.empty()) {
    state.SkipWithError("Tests/data/eval_positions.fen not found");
    return;
  }
  t.scratch.ply = static_cast<uint8_t>(ply);
  for (const Position& p : b.positions) {  // warm the cache (used at ply 2)
    t.position = p;
    evaluate_hce(t);
  }
  int64_t calls = 0;
  int sink = 0;
  for (auto _ : state) {
    for (const Position& p : b.positions) {
      t.position = p;
      sink += evaluate_hce(t);
    }
    calls += static_cast<int64_t>(b.positions.size());
  }
  benchmark::DoNotOptimize(sink);
  state.counters["per_eval"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(calls);
}

// ply 0: the pawn cache may not answer, so every call recomputes and
// rewrites the pawn terms, as with a cold cache.
void EvalHcePawnCacheCold(benchmark::State& state) { run_hce(state, 0); }
// ply 2 after one pass over the set: the pawn cache answers.
void EvalHcePawnCacheWarm(benchmark::State& state) { run_hce(state, 2); }

// The whole entry at ply 0 (no evaluation-cache answers): endgame rules,
// the hand-crafted evaluation, contempt off, fifty-move scaling.
void EvalEntryNoCache(benchmark::State& state) {
  BenchThread& b = bench_thread();
  EvalThread& t = *b.thread;
  int64_t calls = 0;
  int sink = 0;
  for (auto _ : state) {
    for (const Position& p : b.positions) {
      t.position = p;
      sink += evaluate(t, p.side, 0, 0);
    }
    calls += static_cast<int64_t>(b.positions.size());
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(calls);
}

void EvalBuildKpkTable(benchmark::State& state) {
  init_eval_bench();
  for (auto _ : state) {
    build_kpk_table();
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(EvalHcePawnCacheCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvalHcePawnCacheWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvalEntryNoCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvalBuildKpkTable)->Unit(benchmark::kMillisecond);
