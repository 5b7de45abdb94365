// Book benchmarks: probes per second on gnuchess's Polyglot book (each probe
// opens the file, searches it and closes it, as the move decision does), for
// positions the book holds (the first 16 half-moves of the sample games) and
// for game positions it mostly does not.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/tables.h"
#include "book/book.h"
#include "book/make_book.h"
#include "core/settings.h"

namespace {

const char* const GNUCHESS_BOOK = "/usr/share/games/gnuchess/book.bin";

BoardThread* book_thread() {
  static BoardThread* t = [] {
    init_tables();
    generate_keys();
    auto* r = new BoardThread{};
    r->position.owner = r;
    return r;
  }();
  return t;
}

// Positions after 0 to 15 half-moves of each sample game.
std::vector<Position> opening_positions() {
  BoardThread& t = *book_thread();
  std::vector<Position> out;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/sample_games.pgn");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  for (size_t pos = 0; (pos = text.find("\n\n1. ", pos)) != std::string::npos; pos += 4) {
    set_fen(t.position, START_FEN);
    std::istringstream words(text.substr(pos + 2, 400));
    int ply = 0;
    for (std::string w; ply < 16 && words >> w;) {
      if (w.back() == '.') continue;
      out.push_back(t.position);
      Move m;
      if (!read_pgn_move(t.position, w.c_str(), &m)) break;
      make_move(t.position, m);
      ply++;
    }
  }
  return out;
}

std::vector<Position> game_positions() {
  BoardThread& t = *book_thread();
  std::vector<Position> out;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/board_positions.fen");
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    set_fen(t.position, line.c_str());
    out.push_back(t.position);
  }
  return out;
}

void run_probes(benchmark::State& state, const std::vector<Position>& positions) {
  if (!std::ifstream(GNUCHESS_BOOK)) {
    state.SkipWithError("gnuchess's book.bin is not installed");
    return;
  }
  BoardThread& t = *book_thread();
  options.uci_mode = 0;
  options.noise = 9999;  // no candidate lines
  options.OwnBook_Variety = 25;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    t.position = positions[i];
    t.position.owner = &t;
    found += book_probe(t.position, GNUCHESS_BOOK) != MOVE_NONE;
    if (++i == positions.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}

void BM_BookProbeOpenings(benchmark::State& state) {
  static const std::vector<Position> positions = opening_positions();
  run_probes(state, positions);
}
BENCHMARK(BM_BookProbeOpenings);

void BM_BookProbeGamePositions(benchmark::State& state) {
  static const std::vector<Position> positions = game_positions();
  run_probes(state, positions);
}
BENCHMARK(BM_BookProbeGamePositions);

}  // namespace
