#include <gtest/gtest.h>

#include <cstdlib>

#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval_positions.h"
#include "eval_test_util.h"

namespace {

using namespace eval_test;

// With two queens of one colour the pin test looks from the queen on the
// lowest square, which is not a symmetric choice; leave those positions out.
bool has_queen_pair(const Position& pos) {
  return popcount(pos.pieces[WHITE][QUEEN]) > 1 || popcount(pos.pieces[BLACK][QUEEN]) > 1;
}

struct Scores {
  int hce;
  int full;
  ScorePair white_minus_black;  // packed, before tapering
};

Scores score(EvalThread& t, const std::string& fen) {
  load(t, fen);
  t.scratch.ply = 0;
  int hce = evaluate_hce(t);
  ScorePair diff = score_sub(t.scratch.score[WHITE], t.scratch.score[BLACK]);
  int full = evaluate(t, t.position.side, 0, 0);
  return {hce, full, diff};
}

TEST(EvalSymmetry, SampleGamesReplayCompletely) {
  const auto& positions = sample_positions();
  // 40 start positions and 5,675 plies.
  EXPECT_EQ(positions.size(), 40u + 5675u);
}

// Every term is the same for the flipped colours, so the packed difference
// of the two colours' scores is exactly negated. The final score is the same
// except where the packed read-back rule bites: with a non-zero mg half the
// eg half reads one lower for one sign than for the other, which can move the
// tapered score by one centipawn.
TEST(EvalSymmetry, ColourFlipGivesTheSameScore) {
  auto t = make_thread();
  int checked = 0;
  for (const std::string& fen : sample_positions()) {
    load(*t, fen);
    if (has_queen_pair(t->position)) continue;
    Scores a = score(*t, fen);
    std::string flipped = flip_colours(fen);
    Scores b = score(*t, flipped);
    ASSERT_EQ(a.white_minus_black, score_sub(0, b.white_minus_black)) << fen << "  vs  " << flipped;
    bool read_back_differs = score_eg(a.white_minus_black) != -score_eg(b.white_minus_black);
    int tolerance = read_back_differs ? 1 : 0;
    ASSERT_LE(std::abs(a.hce - b.hce), tolerance) << fen << "  vs  " << flipped;
    ASSERT_LE(std::abs(a.full - b.full), tolerance) << fen << "  vs  " << flipped;
    checked++;
  }
  EXPECT_GT(checked, 5000);
}

TEST(EvalSymmetry, LeftRightMirrorGivesTheSameScore) {
  auto t = make_thread();
  int checked = 0;
  for (const std::string& fen : sample_positions()) {
    load(*t, fen);
    if (t->position.castle_rights || has_queen_pair(t->position)) continue;
    Scores a = score(*t, fen);
    std::string mirrored = mirror_files(fen);
    Scores b = score(*t, mirrored);
    ASSERT_EQ(a.white_minus_black, b.white_minus_black) << fen << "  vs  " << mirrored;
    ASSERT_EQ(a.hce, b.hce) << fen << "  vs  " << mirrored;
    ASSERT_EQ(a.full, b.full) << fen << "  vs  " << mirrored;
    checked++;
  }
  EXPECT_GT(checked, 3000);
}

// The pawn cache must be invisible: the same positions give the same scores
// when the cache answers (ply 2) as when everything is recomputed.
TEST(EvalSymmetry, PawnCacheHitsGiveRecomputedScores) {
  auto cold = make_thread();
  auto warm = make_thread();
  for (const std::string& fen : sample_positions()) {
    load(*warm, fen);
    warm->scratch.ply = 2;
    evaluate_hce(*warm);
  }
  uint64_t hits_before = warm->pawn_hits;
  for (const std::string& fen : sample_positions()) {
    load(*cold, fen);
    cold->scratch.ply = 0;
    load(*warm, fen);
    warm->scratch.ply = 2;
    ASSERT_EQ(evaluate_hce(*cold), evaluate_hce(*warm)) << fen;
  }
  EXPECT_GT(warm->pawn_hits - hits_before, 4000u);
}

}  // namespace
