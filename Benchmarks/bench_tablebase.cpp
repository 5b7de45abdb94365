// Tablebase benchmarks on the test tables (Tests/data/syzygy, every 3- and
// 4-man table): warm WDL and DTZ probes per second over random positions of
// every table, and the cost of initialising and mapping every file once.
// Scripts/compare/tb_speed.py measures the same beside stockfish on all the tables
// of a folder.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/tables.h"
#include "core/settings.h"
#include "tablebase/tbchess.h"
#include "tablebase/tbdecode.h"
#include "tablebase/tbfiles.h"
#include "tablebase/tbprobe.h"

namespace {

std::string tables_dir() { return std::string(ORVEX_TEST_DATA) + "/syzygy"; }

std::vector<std::string> table_names() {
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(tables_dir()))
    if (f.path().extension() == ".rtbw") names.push_back(f.path().stem().string());
  return names;
}

void init(const std::string& path) {
  static bool tables_built = [] {
    init_tables();
    generate_keys();
    return true;
  }();
  (void)tables_built;
  copy_field(options.SyzygyPath, PATH_FIELD, path.c_str());
  tb_init();
}

// 50 random legal positions of every test table.
const std::vector<TBPosition>& positions() {
  static std::vector<TBPosition> out = [] {
    std::vector<TBPosition> v;
    auto* t = new BoardThread{};
    Position& pos = t->position;
    pos.owner = t;
    std::mt19937 rng(5);
    for (const std::string& name : table_names()) {
      int made = 0;
      while (made < 50) {
        char board[64] = {};
        int colour = rng() & 1;
        bool ok = true;
        for (char c : name) {
          if (c == 'v') {
            colour ^= 1;
            continue;
          }
          int sq = c == 'P' ? 8 + static_cast<int>(rng() % 48) : static_cast<int>(rng() % 64);
          if (board[sq]) ok = false;
          board[sq] = colour ? static_cast<char>(c + 32) : c;
        }
        if (!ok) continue;
        char fen[80];
        placement_field(board, fen);
        strcat(fen, (rng() & 1) ? " w - -" : " b - -");
        set_fen(pos, fen);
        TBPosition tp;
        if (!position_is_sound(pos) || !tb_position_from(pos, 0, &tp)) continue;
        v.push_back(tp);
        ++made;
      }
    }
    return v;
  }();
  return out;
}

void probe_warm(benchmark::State& state, bool dtz) {
  init(tables_dir());
  const std::vector<TBPosition>& list = positions();
  int success;
  for (const TBPosition& p : list) dtz ? probe_dtz(p, &success) : probe_wdl(p, &success);
  int64_t probes = 0;
  for (auto _ : state) {
    for (const TBPosition& p : list) benchmark::DoNotOptimize(dtz ? probe_dtz(p, &success) : probe_wdl(p, &success));
    probes += static_cast<int64_t>(list.size());
  }
  state.counters["probes/s"] = benchmark::Counter(static_cast<double>(probes), benchmark::Counter::kIsRate);
}

void BM_TablebaseWdlWarm(benchmark::State& state) { probe_warm(state, false); }
BENCHMARK(BM_TablebaseWdlWarm)->Unit(benchmark::kMillisecond);

void BM_TablebaseDtzWarm(benchmark::State& state) { probe_warm(state, true); }
BENCHMARK(BM_TablebaseDtzWarm)->Unit(benchmark::kMillisecond);

// Finding the files, then mapping and parsing each of them on first use
// (the files stay in the system's cache between iterations).
void BM_TablebaseInitAndMapAll(benchmark::State& state) {
  std::vector<std::string> names = table_names();
  for (auto _ : state) {
    init(tables_dir());
    for (const std::string& name : names) {
      TableShape shape;
      tb_shape_from_name(name.c_str(), &shape);
      TBEntry* e = tb_find(tb_material_key(shape.counts));
      if (!e) continue;
      benchmark::DoNotOptimize(tb_map(*e, TB_WDL));
      if (e->has_dtz) benchmark::DoNotOptimize(tb_map(*e, TB_DTZ));
    }
  }
  init("");
}
BENCHMARK(BM_TablebaseInitAndMapAll)->Unit(benchmark::kMillisecond);

}  // namespace
