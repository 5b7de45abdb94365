// Board benchmarks: perft (leaves per second),
// generation plus legality per position, make/unmake per move and the
// exchange test per move, on game positions from
// Tests/data/board_positions.fen.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/tables.h"

namespace {

// Builds the one thread record that the benchmarks in this file share. The static initialiser runs
// on the first call only, so the tables and keys are set up before any position is parsed. The
// record is never freed, which keeps the position's owner pointer valid until exit.
BoardThread* board_thread() {
  static BoardThread* t = [] {
    init_tables();
    generate_keys();
    auto* r = new BoardThread{};
    r->position.owner = r;
    return r;
  }();
  return t;
}

// Reads the file on the first call and keeps the list, so later benchmarks get the same positions
// without touching the disk. Blank lines are skipped.
const std::vector<std::string>& game_positions() {
  static std::vector<std::string> fens = [] {
    std::vector<std::string> out;
    std::ifstream in(std::string(ORVEX_TEST_DATA) + "/board_positions.fen");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(line);
    return out;
  }();
  return fens;
}

// Parses the position inside the timed loop, so set_fen counts towards the time, though a deep
// perft dwarfs it.
void run_perft(benchmark::State& state, const char* fen, int depth) {
  BoardThread& t = *board_thread();
  uint64_t leaves = 0;
  for (auto _ : state) {
    set_fen(t.position, fen);
    // Zeroed for each run, so leaves can add up all runs while t.nodes ends with the count of the
    // last one.
    t.nodes = 0;
    perft(t, t.position.side, t.ply, depth);
    leaves += t.nodes.load();
  }
  // kIsRate divides the sum by the measured time. The plain "leaves" counter below is one run's
  // count, whatever the number of iterations.
  state.counters["leaves/s"] = benchmark::Counter(static_cast<double>(leaves), benchmark::Counter::kIsRate);
  state.counters["leaves"] = static_cast<double>(t.nodes.load());
}

void BM_PerftStart6(benchmark::State& state) {
  run_perft(state, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6);
}
BENCHMARK(BM_PerftStart6)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PerftKiwipete5(benchmark::State& state) {
  run_perft(state, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5);
}
BENCHMARK(BM_PerftKiwipete5)->Unit(benchmark::kSecond)->Iterations(1);

// gen_all and the legality test of every generated move, per position.
void BM_GenAllLegal(benchmark::State& state) {
  BoardThread& t = *board_thread();
  // Parsed before timing starts, so the loop pays for a copy of the position but not for reading
  // FEN.
  std::vector<Position> positions;
  for (const std::string& fen : game_positions()) {
    set_fen(t.position, fen.c_str());
    positions.push_back(t.position);
  }
  size_t i = 0;
  int64_t legal = 0;
  for (auto _ : state) {
    t.position = positions[i];
    if (++i == positions.size()) i = 0;
    for (MoveEntry* e = gen_all(t.position); e->move != MOVE_END; e++)
      legal += is_legal(t.position, t.position.side, e->move);
  }
  benchmark::DoNotOptimize(legal);
  // One item is one position here, not one move.
  state.SetItemsProcessed(state.iterations());
  state.counters["legal/pos"] = static_cast<double>(legal) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GenAllLegal);

// One make_move and its unmake_move, per move, over the legal moves of the
// game positions.
void BM_MakeUnmake(benchmark::State& state) {
  BoardThread& t = *board_thread();
  struct Item {
    Position pos;
    std::vector<Move> moves;
  };
  std::vector<Item> items;
  size_t total = 0;
  for (const std::string& fen : game_positions()) {
    set_fen(t.position, fen.c_str());
    Item item{t.position, {}};
    for (MoveEntry* e = gen_all(t.position); e->move != MOVE_END; e++)
      if (is_legal(t.position, t.position.side, e->move)) item.moves.push_back(e->move);
    // Counted once per position, so moves/pos is the mean over the set and doesn't depend on how
    // many iterations ran.
    total += item.moves.size();
    items.push_back(item);
  }
  size_t i = 0;
  int64_t made = 0;
  for (auto _ : state) {
    const Item& item = items[i];
    if (++i == items.size()) i = 0;
    t.position = item.pos;
    // Starts each pass from the same history count, whatever the previous pass left.
    t.history_count = 0;
    for (Move m : item.moves) {
      make_move(t.position, m);
      // Takes the move back before the next one, since every move in the list was generated for
      // item.pos.
      unmake_move(t.position);
    }
    made += static_cast<int64_t>(item.moves.size());
  }
  state.SetItemsProcessed(made);
  state.counters["moves/pos"] = static_cast<double>(total) / static_cast<double>(items.size());
}
BENCHMARK(BM_MakeUnmake);

// The exchange test of every generated move of the game positions, by
// see_safe (a walk that stops once the answer is known) and by the same
// test through the full exchange (see >= -70); per move.
void exchange_bench(benchmark::State& state, bool full) {
  BoardThread& t = *board_thread();
  struct Item {
    Position pos;
    std::vector<Move> moves;
  };
  std::vector<Item> items;
  for (const std::string& fen : game_positions()) {
    set_fen(t.position, fen.c_str());
    Item item{t.position, {}};
    // Keeps moves that may be illegal, unlike BM_MakeUnmake, because nothing is played here.
    for (MoveEntry* e = gen_all(t.position); e->move != MOVE_END; e++) item.moves.push_back(e->move);
    items.push_back(item);
  }
  size_t i = 0;
  int64_t tested = 0, safe = 0;
  for (auto _ : state) {
    const Item& item = items[i];
    if (++i == items.size()) i = 0;
    for (Move m : item.moves) {
      const int from = move_from(m), to = move_to(m);
      if (!full) {
        safe += see_safe(item.pos, m);
        continue;
      }
      const int mover = item.pos.board[from];
      // The cheap tests come first, and see runs only if both fail. Taking a piece of equal or
      // higher coarse value passes at once. En passant needs its own test because the target
      // square is empty. Otherwise the exchange may lose up to 70: -70 passes, -71 does not.
      safe += coarse_value[piece_type(mover)] <= coarse_value[piece_type(item.pos.board[to])] ||
              (to == item.pos.ep_square && piece_type(mover) == PAWN) ||
              see(item.pos, piece_colour(mover), from, to) >= -70;
    }
    tested += static_cast<int64_t>(item.moves.size());
  }
  // The count is not reported, so this keeps the compiler from dropping the work that produces it.
  benchmark::DoNotOptimize(safe);
  state.SetItemsProcessed(tested);
}
BENCHMARK_CAPTURE(exchange_bench, see_safe, false);
BENCHMARK_CAPTURE(exchange_bench, full_exchange, true);

}  // namespace
