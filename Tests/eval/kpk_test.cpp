#include <gtest/gtest.h>

#include <string>

#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval_test_util.h"

namespace {

using eval_test::init_once;
using eval_test::square;

bool adjacent(int a, int b) { return square_distance(a, b) <= 1; }
bool pawn_attacks_square(int p, int s) { return s == p + 9 || ((p & 7) != 0 && s == p + 7); }
bool win(int stm, int p, int K, int k) { return kpk_table[kpk_index(stm, p, K, k)] == 2; }

// Legal placements of the three pieces; with the strong side to move the
// weak king must not stand in the pawn's check.
bool legal(int stm, int p, int K, int k) {
  if (K == k || K == p || k == p || adjacent(K, k)) return false;
  return stm == 1 || !pawn_attacks_square(p, k);
}

// A pawn on the eighth rank is a new queen with the weak side to move: won
// unless the weak king can take it.
bool promotion_wins(int q, int K, int k) { return square_distance(k, q) >= 2 || square_distance(K, q) == 1; }

TEST(EvalBitbase, KnownPositions) {
  init_once();
  struct Case {
    const char* pawn;
    const char* strong_king;
    const char* weak_king;
    bool win_strong_to_move;
    bool win_weak_to_move;
  } cases[] = {
      // Ke6 Pe5 against Ke8 (mirrored to the d-file): won either way.
      {"d5", "d6", "d8", true, true},
      // Ke5 Pe4 against Ke7: the opposition decides.
      {"d4", "d5", "d7", false, true},
      // The king in front of its pawn on the sixth with the opposition.
      {"c5", "c6", "c8", true, true},
      // A rook's pawn with the defender in the corner is a draw.
      {"a5", "b6", "a8", false, false},
      // The pawn runs away from a distant king.
      {"b6", "h1", "h8", true, true},
  };
  for (const Case& c : cases) {
    int p = square(c.pawn), K = square(c.strong_king), k = square(c.weak_king);
    SCOPED_TRACE(std::string(c.pawn) + " " + c.strong_king + " " + c.weak_king);
    EXPECT_EQ(win(0, p, K, k), c.win_strong_to_move);
    EXPECT_EQ(win(1, p, K, k), c.win_weak_to_move);
  }
}

// The table is a fixed point of the rules of the game: a position is won
// with the strong side to move exactly when some move reaches a won position
// with the weak side to move, and won with the weak side to move exactly when
// the weak side has a move, cannot take the pawn, and every move it has
// reaches a won position with the strong side to move.
TEST(EvalBitbase, ConsistentWithTheMoves) {
  init_once();
  int wins[2] = {0, 0};
  for (int p = 8; p < 56; p++) {
    if ((p & 7) >= 4) continue;
    for (int K = 0; K < 64; K++) {
      for (int k = 0; k < 64; k++) {
        for (int e : {kpk_index(0, p, K, k), kpk_index(1, p, K, k)}) ASSERT_TRUE(kpk_table[e] == 1 || kpk_table[e] == 2);
        if (legal(0, p, K, k)) {
          bool any_win = false;
          int push = p + 8;
          if (push != K && push != k) {
            any_win |= push >= 56 ? promotion_wins(push, K, k) : win(1, push, K, k);
            if (p < 16 && p + 16 != K && p + 16 != k) any_win |= win(1, p + 16, K, k);
          }
          for (Bitboard m = king_attacks[K]; m; m &= m - 1) {
            int to = lsb(m);
            if (to != p && !adjacent(to, k)) any_win |= win(1, p, to, k);
          }
          ASSERT_EQ(win(0, p, K, k), any_win) << p << " " << K << " " << k;
          wins[0] += any_win;
        }
        if (legal(1, p, K, k)) {
          bool moves = false, all_win = true;
          for (Bitboard m = king_attacks[k]; m; m &= m - 1) {
            int to = lsb(m);
            if (adjacent(to, K) || pawn_attacks_square(p, to)) continue;
            if (to == p) {
              if (square_distance(K, p) >= 2) {
                moves = true;
                all_win = false;  // takes the pawn
              }
              continue;
            }
            moves = true;
            all_win &= win(0, p, K, to);
          }
          bool expected = moves && all_win;
          ASSERT_EQ(win(1, p, K, k), expected) << p << " " << K << " " << k;
          wins[1] += expected;
        }
      }
    }
  }
  // Sanity: most of these positions are won, but far from all.
  EXPECT_GT(wins[0], 50000);
  EXPECT_GT(wins[1], 40000);
  EXPECT_LT(wins[0], 24 * 4096);
}

}  // namespace
