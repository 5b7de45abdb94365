// Perft of the reference positions (standard and Chess960) through full
// move generation and the legality test, at every listed depth up to a leaf
// budget; deeper rows are run by Scripts/compare/perft_all.sh.

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/perft.h"
#include "board_test_util.h"

namespace {

#ifdef NDEBUG
constexpr uint64_t LEAF_BUDGET = 10000000;
#else
constexpr uint64_t LEAF_BUDGET = 1000000;  // unoptimised and sanitizer builds
#endif

struct PerftRow {
  std::string fen;
  std::vector<std::pair<int, uint64_t>> counts;
};

std::vector<PerftRow> read_epd(const char* name) {
  std::vector<PerftRow> rows;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    PerftRow row;
    row.fen = line.substr(0, semi);
    std::istringstream rest(line.substr(semi));
    std::string depth;
    uint64_t count;
    while (rest >> depth >> count) row.counts.push_back({std::atoi(depth.c_str() + 2), count});
    rows.push_back(row);
  }
  return rows;
}

uint64_t run_perft(TestBoard& b, int depth) {
  b.t().nodes = 0;
  perft(b.t(), b.pos().side, b.t().ply, depth);
  return b.t().nodes.load();
}

// Leaves below each legal root move, for the failure message.
std::string split(TestBoard& b, int depth) {
  std::string out;
  for (Move m : b.legal_moves()) {
    std::string name = coord_text(b.pos(), m);
    uint64_t n = 1;
    if (depth > 1) {
      make_move(b.pos(), m);
      n = run_perft(b, depth - 1);
      unmake_move(b.pos());
    }
    char line[64];
    std::snprintf(line, sizeof line, "  %s: %" PRIu64 "\n", name.c_str(), n);
    out += line;
  }
  return out;
}

void check_file(const char* name, bool chess960) {
  std::vector<PerftRow> rows = read_epd(name);
  ASSERT_FALSE(rows.empty()) << name;
  TestBoard b;
  for (const PerftRow& row : rows) {
    for (auto [depth, expected] : row.counts) {
      if (expected > LEAF_BUDGET) continue;
      SCOPED_TRACE(row.fen + " depth " + std::to_string(depth));
      b.set(row.fen.c_str());
      uint64_t got = run_perft(b, depth);
      if (got != expected) {
        uint8_t saved = options.UCI_Chess960;
        options.UCI_Chess960 = chess960;
        ADD_FAILURE() << "perft " << got << " expected " << expected << "\nsplit:\n" << split(b, depth);
        options.UCI_Chess960 = saved;
      }
      // The walk leaves the position and the history as they were.
      EXPECT_EQ(b.t().history_count, 0);
      EXPECT_EQ(b.t().ply, 1);
    }
  }
}

TEST(BoardPerft, StartPositionSmallDepths) {
  TestBoard b;
  EXPECT_EQ(run_perft(b, 1), 20u);
  EXPECT_EQ(run_perft(b, 2), 400u);
  EXPECT_EQ(run_perft(b, 3), 8902u);
  // perft adds to the counter rather than replacing it
  perft(b.t(), b.pos().side, b.t().ply, 1);
  EXPECT_EQ(b.t().nodes.load(), 8922u);
}

TEST(BoardPerft, ReferencePositions) { check_file("perft.epd", false); }

TEST(BoardPerft, Chess960Positions) { check_file("perft960.epd", true); }

// Perft from a position reached by moves (not straight from FEN) counts
// the same as from its FEN: the history and the touched squares do not
// change what is generated.
TEST(BoardPerft, AfterMovesMatchesFen) {
  TestBoard a;
  ASSERT_TRUE(a.play("e2e4 c7c5 g1f3 d7d6 f1b5"));
  std::string fen = a.fen();
  TestBoard b(fen.c_str());
  EXPECT_EQ(run_perft(a, 3), run_perft(b, 3));
}

// The last level counts legal moves without listing them (pins, en passant,
// castling and promotions counted apart). Through random games from
// positions rich in those, the count at every node equals the number of
// generated moves that pass the legality test.
TEST(BoardPerft, LeafCountEqualsTheLegalMovesThroughRandomGames) {
  const char* starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",  // Chess960 castling
  };
  TestBoard b;
  uint64_t rng = 2024;
  int positions = 0;
  for (int game = 0; game < 200; ++game) {
    b.set(starts[game % (sizeof starts / sizeof *starts)]);
    // Each move made takes a ply record; perft needs one left per level.
    for (int ply = 0; ply < 70; ++ply) {
      std::vector<Move> legal = b.legal_moves();
      ASSERT_EQ(run_perft(b, 1), legal.size()) << b.fen();
      ++positions;
      if (legal.empty()) break;
      rng ^= rng << 13;
      rng ^= rng >> 7;
      rng ^= rng << 17;
      make_move(b.pos(), legal[rng % legal.size()]);
    }
  }
  EXPECT_GT(positions, 5000);
}

// Positions the counting shortcut does not cover (a pawn on the last rank,
// a missing king) are counted move by move, like every other node.
TEST(BoardPerft, LenientPositionsCountTheGeneratedLegalMoves) {
  for (const char* fen : {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/R7 w - - 0 1",
                          "4k3/8/8/8/8/8/8/p3K3 b - - 0 1", "8/8/8/8/8/8/8/4K2R b K - 0 1"}) {
    SCOPED_TRACE(fen);
    TestBoard b(fen);
    EXPECT_EQ(run_perft(b, 1), b.legal_moves().size());
  }
}

}  // namespace
