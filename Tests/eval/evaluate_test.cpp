#include <gtest/gtest.h>

#include <cstdlib>

#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval_test_util.h"

namespace {

using namespace eval_test;

int eval_at(EvalThread& t, const char* fen, int ply = 0, int in_check = 0) {
  load(t, fen);
  return evaluate(t, t.position.side, ply, in_check);
}

// Options, state word and game record as a test left them are put back.
struct GameContext {
  BoardThread* record = nullptr;
  explicit GameContext(int history_count) {
    set_default_options(options);
    record = new BoardThread();
    record->history_count = static_cast<int16_t>(history_count);
    eval_game_record = record;
  }
  ~GameContext() {
    eval_game_record = nullptr;
    delete record;
    set_default_options(options);
    set_state(0);
    control.root_side = WHITE;
  }
};

TEST(EvalEntry, InCheckReturnsTheMateLikeValue) {
  auto t = make_thread();
  EXPECT_EQ(eval_at(*t, START_FEN, 7, 1), -9993);
  EXPECT_EQ(eval_at(*t, "4k3/8/8/8/8/8/4q3/4K3 w - -", 1, 1), -9999);
  EXPECT_EQ(t->eval_probes, 2u);
}

TEST(EvalEntry, DeadDrawsAndTheExceptions) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    bool draw;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - -", true},          // bare kings
      {"4k3/8/3b4/8/8/2N5/8/4K3 w - -", true},      // knight against bishop
      {"4k3/8/8/8/8/8/8/1N2K1N1 w - -", true},      // two knights against the bare king
      {"4k3/8/8/8/8/8/8/1N2K1N1 b - -", true},
      {"4k3/8/8/8/8/8/n7/1N2K1N1 w - -", false},    // two knights against a knight
      {"4k3/8/8/8/8/8/8/2B1KB2 w - -", false},      // two bishops: evaluated normally
  };
  for (const Case& c : cases) {
    int v = eval_at(*t, c.fen);
    if (c.draw)
      EXPECT_EQ(v, 0) << c.fen;
    else
      EXPECT_NE(v, 0) << c.fen;
  }
}

TEST(EvalEntry, KingAndPawnRuleUsesTheBitbase) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int expected;
  } cases[] = {
      // Ke6 Pe5 against Ke8: rank 4, kings 0 and 2 from e8: v = 16 + 0 - 2, won.
      {"4k3/8/4K3/4P3/8/8/8/8 w - -", 14 + 800},
      {"4k3/8/4K3/4P3/8/8/8/8 b - -", -(14 + 800)},
      // Ke5 Pe4 against Ke7: v = 12 + 1 - 3, won only with black to move.
      {"8/4k3/8/4K3/4P3/8/8/8 w - -", 10},
      {"8/4k3/8/4K3/4P3/8/8/8 b - -", -(10 + 800)},
      // The same two with colours exchanged (black owns the pawn).
      {"8/8/8/8/4p3/4k3/8/4K3 b - -", 14 + 800},
      {"8/8/8/4p3/4k3/8/4K3/8 b - -", 10},
      {"8/8/8/4p3/4k3/8/4K3/8 w - -", -(10 + 800)},
      // A rook's pawn with the defender in the corner: no win. v = 4*5 + 0 - 2.
      {"k7/8/P1K5/8/8/8/8/8 w - -", 18},
      // The pawn outruns the king: b-pawn on the sixth, king far away.
      {"8/8/1P6/8/8/8/7k/K7 w - -", 20 + 6 - 7 + 800},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_at(*t, c.fen), c.expected) << c.fen;
}

TEST(EvalEntry, BishopKnightRuleDrivesToTheBishopsCorner) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int expected;
  } cases[] = {
      // Dark bishop (c1), weak king a1: CORNER[a1] 9, own king c3 (centre 2), distance 2.
      {"8/8/8/8/8/2K5/8/k1B1N3 w - -", 880 + 16 * 9 + 8 * 2 - 8 * 2},
      {"8/8/8/8/8/2K5/8/k1B1N3 b - -", -(880 + 16 * 9 + 8 * 2 - 8 * 2)},
      // Light bishop (d1): the table is mirrored, so a1 reads h1's 2.
      {"8/8/8/8/8/2K5/8/k2BN3 w - -", 880 + 16 * 2 + 8 * 2 - 8 * 2},
      // Black bishop and knight: weak white king on h8 with a black dark bishop,
      // black king on f6 (centre 2), white to move.
      {"7K/8/5k2/8/8/8/8/2b1n3 w - -", -(880 + 16 * 9 + 8 * 2 - 8 * 2)},
      // Own king on the second ring: centre 1 (b2), kings 2 apart, CORNER[a4] 6.
      {"8/8/8/8/k7/8/1K6/2B1N3 w - -", 880 + 16 * 6 + 8 * 1 - 8 * 2},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_at(*t, c.fen), c.expected) << c.fen;
}

TEST(EvalEntry, MopUpIgnoresPawnsAndMinors) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int expected;
  } cases[] = {
      // K + R + P against K, white to move: 625 + 500 + 4 * (EDGE[a8] 60 - 4 * 2).
      {"k7/8/2K5/8/8/8/4P3/7R w - -", 625 + 500 + 4 * (60 - 4 * 2)},
      {"k7/8/2K5/8/8/8/4P3/7R b - -", -(625 + 500 + 4 * (60 - 4 * 2))},
      // A queen and a knight for black; white king on d4 (EDGE 0), kings 4 apart.
      {"8/8/4k3/8/3K4/8/q7/6n1 w - -", -(125 * 13 + 500 + 4 * (0 - 4 * 2))},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_at(*t, c.fen), c.expected) << c.fen;
}

TEST(EvalEntry, SquareTablesFollowTheirRules) {
  for (int sq = 0; sq < 64; sq++) {
    int f = sq & 7, r = sq >> 3;
    EXPECT_EQ(edge_table[sq], 5 * (std::abs(2 * f - 7) + std::abs(2 * r - 7) - 2)) << sq;
    int ring = std::min(std::min(f, 7 - f), std::min(r, 7 - r));
    EXPECT_EQ(centre_table[sq], std::min(ring, 2)) << sq;
    EXPECT_EQ(corner_table[sq], corner_table[63 - sq]) << sq;  // both dark corners alike
  }
  EXPECT_EQ(corner_table[0], 9);
  EXPECT_EQ(corner_table[7], 2);
  EXPECT_EQ(edge_table[square("a4")], 30);
  EXPECT_EQ(edge_table[square("d1")], 30);
}

TEST(EvalEntry, CacheAnswersFromPlyTwoWithTheRawScore) {
  const uint8_t use_nn = options.Use_NN_eval;
  for (uint8_t network_on : {0, 1}) {
    SCOPED_TRACE(network_on ? "network" : "hand-crafted");
    options.Use_NN_eval = network_on;
    auto t = make_thread();
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -";
    int raw = eval_at(*t, fen, 2);
    EXPECT_EQ(t->eval_hits, 0u);
    // Same key, a long way into the fifty-move count: the hit returns the
    // stored score unscaled; a ply-1 probe recomputes and scales.
    load(*t, fen);
    t->position.rule50 = 128;
    EXPECT_EQ(evaluate(*t, WHITE, 3, 0), raw);
    EXPECT_EQ(t->eval_hits, 1u);
    EXPECT_EQ(evaluate(*t, WHITE, 1, 0), raw * 128 / 256);
    EXPECT_EQ(t->eval_hits, 1u);
    // The side is part of the slot, and the evaluator's own field holds the score.
    const EvalCacheEntry& entry = t->eval_cache[(t->position.key & 0x7FFE) + WHITE];
    EXPECT_EQ(entry.key, t->position.key);
    EXPECT_EQ(network_on ? entry.nn : entry.hce, raw);
  }
  options.Use_NN_eval = use_nn;
}

TEST(EvalEntry, FiftyMoveScalingTruncatesTowardZero) {
  auto t = make_thread();
  const char* fen = "4k3/8/8/3p4/8/2N5/8/4K3 w - -";
  int raw = eval_at(*t, fen);
  for (int r50 : {0, 1, 50, 99, 100, 255}) {
    load(*t, fen);
    t->position.rule50 = static_cast<uint8_t>(r50);
    EXPECT_EQ(evaluate(*t, WHITE, 0, 0), (256 - r50) * raw / 256) << r50;
  }
}

TEST(EvalEntry, ContemptByMaterialAndSideToMove) {
  auto t = make_thread();
  // The raw scores (no contempt this early in the game), with the settings
  // the cases below run with.
  GameContext game(0);
  int start = eval_at(*t, START_FEN);
  int bishops = eval_at(*t, "4k3/8/8/8/8/8/8/2B1KB2 w - -");
  int bishops_black = eval_at(*t, "4k3/8/8/8/8/8/8/2B1KB2 b - -");
  game.record->history_count = 5;
  struct Case {
    int contempt;
    int root_side;
    uint16_t state;
    const char* fen;
    int base;
    int delta;
  } cases[] = {
      {0, WHITE, 0, START_FEN, start, 15},                         // x = 82: d = 15 + Contempt
      {20, WHITE, 0, START_FEN, start, 35},
      {20, BLACK, 0, START_FEN, start, -35},                       // not the root side
      {20, WHITE, STATE_BENCH, START_FEN, start, 0},               // bench and calibration: none
      {0, WHITE, 0, "4k3/8/8/8/8/8/8/2B1KB2 w - -", bishops, -15},  // x = 0: d = -15
      {0, WHITE, 0, "4k3/8/8/8/8/8/8/2B1KB2 b - -", bishops_black, 15},
  };
  for (const Case& c : cases) {
    options.Contempt = static_cast<int16_t>(c.contempt);
    control.root_side = static_cast<uint8_t>(c.root_side);
    set_state(c.state);
    EXPECT_EQ(eval_at(*t, c.fen), c.base + c.delta) << c.fen << " contempt " << c.contempt;
  }
  set_state(0);
  options.Contempt = 20;
  game.record->history_count = 4;  // too early in the game
  EXPECT_EQ(eval_at(*t, START_FEN), start);
}

}  // namespace

namespace {

// Set-ups a lenient FEN reader lets through: no king, pawns on their last
// rank. They must evaluate without reading outside the tables (run under
// the sanitizers to see it); a missing king scores 0.
TEST(EvalEntry, MalformedSetupsStayInBounds) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    bool zero;
  } cases[] = {
      {"8/8/8/8/8/8/8/8 w - -", true},
      {"8/8/8/8/8/8/8/4K3 w - -", true},
      {"4k3/8/8/8/8/8/8/R7 b - -", true},
      {"P3k3/8/8/8/8/8/8/4K3 w - -", false},
      {"4k3/8/8/8/8/8/8/p3K3 b - -", false},
      {"PPPPPPPP/pppppppp/8/3k4/8/8/PPPPPPPP/pppp3K b - -", false},
  };
  for (const Case& c : cases) {
    load(*t, c.fen);
    t->scratch.trace = 1;
    int hce = evaluate_hce(*t);
    t->scratch.trace = 0;
    int v = evaluate(*t, t->position.side, 0, 0);
    if (c.zero) {
      EXPECT_EQ(v, 0) << c.fen;
      EXPECT_EQ(hce, 0) << c.fen;
    }
  }
}

}  // namespace
