// Network evaluation speed with the network built into the engine:
//   BM_NnRefresh        evaluate_nn with every call a full refresh of the
//                       first layer (1,143 positions from real games)
//   BM_NnIncremental    evaluate_nn along random games, each call updated
//                       from the snapshot of two plies before (the usual
//                       case in a search)
//   BM_NnLayer/<kind>   the first-layer kernel alone, for every kernel
//                       version this build compiled: 2 rows off and 2 on
//                       from a snapshot, or 33 rows on from the bias
//   BM_NnScore/<kind>   output sum to centipawns, by the formula or by the
//                       table, on sums spread like a search's (most within
//                       a few pawns)
//
//   orvex_bench --benchmark_filter=Nn
//
// per_eval is the time per call. Build with ARCH=x86-64, x86-64-v2,
// x86-64-v3 or x86-64-v4 to time evaluate_nn with each x86 kernel version;
// an AArch64 build (any ARCH) uses NEON. Configure with
// -DCMAKE_CXX_FLAGS=-DORVEX_NO_SIMD to time it with the plain C++ kernel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/nn.h"
#include "eval/params.h"
#include "eval/simd.h"

namespace {

struct NnBench {
  std::unique_ptr<EvalThread> thread;
  std::vector<Position> positions;  // from real games, unrelated to each other
  std::vector<Position> walk;       // consecutive positions of random games
};

NnBench& nn_bench() {
  static NnBench b = [] {
    init_tables();
    generate_keys();
    init_eval_params();
    build_kpk_table();
    set_default_options(options);
    if (!load_network_from("embedded")) exit(1);
    NnBench out;
    out.thread = std::make_unique<EvalThread>();
    std::memset(static_cast<void*>(out.thread.get()), 0, sizeof(EvalThread));
    EvalThread& t = *out.thread;
    t.position.owner = &t;
    std::ifstream in(std::string(ORVEX_TEST_DATA) + "/eval_positions.fen");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      set_fen(t.position, line.c_str());
      out.positions.push_back(t.position);
    }
    uint64_t rng = 88172645463325252ULL;
    for (int game = 0; game < 40; ++game) {
      set_fen(t.position, START_FEN);
      for (int ply = 0; ply < 100; ++ply) {
        Position& pos = t.position;
        out.walk.push_back(pos);
        Move moves[256];
        int n = 0;
        for (MoveEntry* e = gen_all(pos); e->move != MOVE_END && n < 256; ++e)
          if (is_legal(pos, pos.side, e->move)) moves[n++] = e->move;
        if (!n) break;
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        make_move(pos, moves[rng % n]);
      }
    }
    return out;
  }();
  return b;
}

void run_nn(benchmark::State& state, const std::vector<Position>& list, int ply) {
  NnBench& b = nn_bench();
  EvalThread& t = *b.thread;
  int64_t sum = 0;
  size_t i = 0;
  for (auto _ : state) {
    t.position = list[i];
    t.position.owner = &t;
    t.scratch.ply = static_cast<uint8_t>(ply);
    sum += evaluate_nn(t);
    if (++i == list.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["per_eval"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(nn_kernel_name());
}

void BM_NnRefresh(benchmark::State& state) { run_nn(state, nn_bench().positions, 0); }
BENCHMARK(BM_NnRefresh);

void BM_NnIncremental(benchmark::State& state) { run_nn(state, nn_bench().walk, 3); }
BENCHMARK(BM_NnIncremental);

// The first-layer kernel alone on 1536 units.
void layer_bench(benchmark::State& state, int64_t (*layer)(const simd::LayerPass&), bool refresh) {
  constexpr int N = 1536;
  struct alignas(64) Rows {
    int16_t rows[36][N];
    int16_t base[N], pre[N], act[N], out[N];
  };
  static Rows r;
  for (int i = 0; i < 36; ++i)
    for (int j = 0; j < N; ++j) r.rows[i][j] = static_cast<int16_t>((i * 131 + j * 17) % 200 - 100);
  for (int j = 0; j < N; ++j) r.out[j] = static_cast<int16_t>(j % 50 - 25);
  const int16_t* rows[36];
  for (int i = 0; i < 36; ++i) rows[i] = r.rows[i];
  simd::LayerPass p{refresh ? nullptr : r.base, -100, rows, refresh ? 0 : 2, rows + 2, refresh ? 33 : 2,
                    r.pre, r.act, r.out, N};
  int64_t sum = 0;
  for (auto _ : state) {
    sum += layer(p);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["per_eval"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Output sums of scores within about +-600 centipawns, a few far out.
void BM_NnScore(benchmark::State& state, int (*score)(int64_t)) {
  std::vector<int64_t> sums(4096);
  uint64_t rng = 12345;
  for (int64_t& s : sums) {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    const int64_t spread = rng % 16 == 0 ? 40000000 : 12000000;
    s = static_cast<int64_t>(rng >> 20) % (2 * spread + 1) - spread;
  }
  int64_t total = 0;
  size_t i = 0;
  for (auto _ : state) {
    total += score(sums[i]);
    i = (i + 1) & 4095;
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK_CAPTURE(BM_NnScore, formula, nn_score_formula);
BENCHMARK_CAPTURE(BM_NnScore, table, nn_score_from_sum);

void register_layer(const char* name, int64_t (*layer)(const simd::LayerPass&)) {
  for (bool refresh : {false, true}) {
    std::string full = std::string("BM_NnLayer/") + name + (refresh ? "/refresh" : "/update");
    benchmark::RegisterBenchmark(full.c_str(), layer_bench, layer, refresh);
  }
}

const int layers_registered = [] {
  register_layer(simd::scalar::NAME, simd::scalar::layer);
#if defined(__SSE2__)
  register_layer(simd::sse2::NAME, simd::sse2::layer);
#endif
#if defined(__AVX2__)
  register_layer(simd::avx2::NAME, simd::avx2::layer);
#endif
#if defined(__AVX512BW__)
  register_layer(simd::avx512::NAME, simd::avx512::layer);
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
  register_layer(simd::neon::NAME, simd::neon::layer);
#endif
  return 0;
}();

}  // namespace
