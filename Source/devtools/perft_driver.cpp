// Command-line perft for scripts: counts through the engine's own perft
// (full generation per node, legality move by move) and prints the count
// and the time.
//
//   perft_driver FEN DEPTH            one position
//   perft_driver --epd FILE [MIN]     every "D<n> count" of an EPD file whose
//                                     count is at least MIN (default 0);
//                                     exits 1 on any mismatch
//
// Built by `make tools` into build/tools/; run by Scripts/compare/perft_all.sh
// and Scripts/compare/perft_vs_stockfish.sh.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "board/fen.h"
#include "board/perft.h"
#include "board/tables.h"

static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static uint64_t count(BoardThread& t, const std::string& fen, int depth, double* secs) {
  set_fen(t.position, fen.c_str());
  t.nodes = 0;
  auto t0 = std::chrono::steady_clock::now();
  perft(t, t.position.side, t.ply, depth);
  *secs = seconds_since(t0);
  return t.nodes.load();
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FEN DEPTH | --epd FILE [MIN]\n", argv[0]);
    return 2;
  }
  init_tables();
  generate_keys();
  BoardThread* t = new BoardThread{};
  t->position.owner = t;
  if (std::string(argv[1]) != "--epd") {
    double secs;
    uint64_t n = count(*t, argv[1], std::atoi(argv[2]), &secs);
    std::printf("perft %d nodes %" PRIu64 " time %.3f s nps %.0f\n", std::atoi(argv[2]), n, secs, n / (secs > 0 ? secs : 1e-9));
    return 0;
  }
  uint64_t minimum = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  std::string line;
  int bad = 0, run = 0;
  double total = 0;
  while (std::getline(in, line)) {
    size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string fen = line.substr(0, semi);
    std::istringstream rest(line.substr(semi));
    std::string d;
    uint64_t expected;
    while (rest >> d >> expected) {
      if (expected < minimum) continue;
      int depth = std::atoi(d.c_str() + 2);
      double secs;
      uint64_t n = count(*t, fen, depth, &secs);
      total += secs;
      run++;
      bool ok = n == expected;
      if (!ok) bad++;
      std::printf("%s %s depth %d: %" PRIu64 " (expected %" PRIu64 ") %.2f s\n", ok ? "ok  " : "FAIL", fen.c_str(), depth, n, expected, secs);
      std::fflush(stdout);
    }
  }
  std::printf("%d counts, %d failed, %.1f s\n", run, bad, total);
  return bad ? 1 : 0;
}
