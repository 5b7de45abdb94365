#include <gtest/gtest.h>

#include <string>

#include "board/fen.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval/params.h"
#include "eval_test_util.h"

namespace {

using eval_test::init_once;
using eval_test::load;
using eval_test::make_thread;
using eval_test::square;

Bitboard squares(std::initializer_list<const char*> names) {
  Bitboard b = 0;
  for (const char* n : names) b |= square_bit(square(n));
  return b;
}

TEST(EvalHce, StartPositionIsTheSideToMoveBonus) {
  auto t = make_thread();
  const uint8_t use_nn = options.Use_NN_eval;
  options.Use_NN_eval = 0;  // the entry with the hand-crafted evaluation
  for (const char* fen : {START_FEN, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -"}) {
    load(*t, fen);
    EXPECT_EQ(evaluate_hce(*t), 35) << fen;
    EXPECT_FLOAT_EQ(t->scratch.phase, 1.0f);
    EXPECT_EQ(evaluate(*t, t->position.side, 0, 0), 35) << fen;  // no game record: no contempt
  }
  options.Use_NN_eval = use_nn;
}

TEST(EvalHce, KingZoneIsNineSquaresMovedOffTheEdge) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int colour;
    Bitboard zone;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/K7 w - -", WHITE, squares({"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"})},
      {"4k3/8/8/8/8/8/8/1K6 w - -", WHITE, squares({"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"})},
      {"4k3/8/8/8/8/8/1K6/8 w - -", WHITE, squares({"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"})},
      {"4k3/8/8/8/8/8/1K6/8 w - -", BLACK, squares({"d6", "e6", "f6", "d7", "e7", "f7", "d8", "e8", "f8"})},
      {"8/8/8/8/8/8/8/k6K w - -", WHITE, squares({"f1", "g1", "h1", "f2", "g2", "h2", "f3", "g3", "h3"})},
  };
  for (const Case& c : cases) {
    load(*t, c.fen);
    evaluate_hce(*t);
    EXPECT_EQ(t->scratch.king_zone[c.colour], c.zone) << c.fen;
  }
}

// The knights group of the trace, white's side, for a knight on d5.
ScorePair knight_terms(EvalThread& t, const char* fen) {
  load(t, fen);
  t.scratch.trace = 1;
  evaluate_hce(t);
  t.scratch.trace = 0;
  return t.scratch.trace_terms[TRACE_KNIGHTS][WHITE];
}

TEST(EvalHce, KnightOutpostWholeWhenDefendedTwoThirdsOtherwise) {
  auto t = make_thread();
  // Same knight, same mobility; only the defending pawn differs (c4 versus
  // a white pawn on a3 that defends nothing the knight needs).
  ScorePair defended = knight_terms(*t, "4k3/8/8/3N4/2P5/8/8/4K3 w - -");
  EXPECT_TRUE(t->scratch.outposts[WHITE] & square_bit(square("d5")));
  ScorePair undefended = knight_terms(*t, "4k3/8/8/3N4/8/P7/8/4K3 w - -");
  // 33/25 whole against (int)(0.67 * 33), (int)(0.67 * 25) = 22/16.
  EXPECT_EQ(score_sub(defended, undefended), make_score(33 - 22, 25 - 16));
  // A black pawn that can attack d5 one day takes the outpost away.
  knight_terms(*t, "4k3/4p3/8/3N4/2P5/8/8/4K3 w - -");
  EXPECT_FALSE(t->scratch.outposts[WHITE] & square_bit(square("d5")));
}

TEST(EvalHce, BishopPairNeedsBothColours) {
  auto t = make_thread();
  auto bishops = [&](const char* fen) {
    load(*t, fen);
    t->scratch.trace = 1;
    evaluate_hce(*t);
    t->scratch.trace = 0;
    return t->scratch.trace_terms[TRACE_BISHOPS][WHITE];
  };
  // b1 and h3 are light squares, d2 is dark. Neither bishop blocks or
  // shares a ray with the other, so without a pair bonus the group is the
  // sum of the bishops scored alone.
  ScorePair light_only = bishops("4k3/8/8/8/8/8/8/1B2K3 w - -");
  ScorePair light_light = bishops("4k3/8/8/8/8/7B/8/1B2K3 w - -");
  ScorePair second_light = bishops("4k3/8/8/8/8/7B/8/4K3 w - -");
  EXPECT_EQ(light_light, score_add(light_only, second_light));
  ScorePair light_dark = bishops("4k3/8/8/8/8/8/3B4/1B2K3 w - -");
  ScorePair second_dark = bishops("4k3/8/8/8/8/8/3B4/4K3 w - -");
  EXPECT_EQ(score_sub(light_dark, score_add(light_only, second_dark)), eval_handles.bishop_pair->value);
}

TEST(EvalHce, PawnCacheAnswersOnlyFromPlyTwo) {
  auto t = make_thread();
  load(*t, "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
  struct Step {
    int ply;
    uint64_t hits;
  } steps[] = {{0, 0}, {1, 0}, {2, 1}, {5, 2}, {1, 2}};
  int first = 0;
  for (const Step& s : steps) {
    t->scratch.ply = static_cast<uint8_t>(s.ply);
    int v = evaluate_hce(*t);
    if (s.ply == 0) first = v;
    EXPECT_EQ(v, first);
    EXPECT_EQ(t->pawn_hits, s.hits) << "ply " << s.ply;
  }
  EXPECT_EQ(t->pawn_probes, 5u);
}

TEST(EvalHce, KingCrossingToTheQueenSideChangesThePawnKey) {
  auto t = make_thread();
  t->scratch.ply = 3;
  load(*t, "4k3/pp3ppp/8/8/8/8/PP3PPP/6K1 w - -");
  evaluate_hce(*t);
  load(*t, "4k3/pp3ppp/8/8/8/8/PP3PPP/2K5 w - -");
  uint64_t hits = t->pawn_hits;
  evaluate_hce(*t);
  EXPECT_EQ(t->pawn_hits, hits);  // different key: recomputed in the mirrored frame
  EXPECT_EQ(t->scratch.frame_xor[WHITE], 7);
  evaluate_hce(*t);
  EXPECT_EQ(t->pawn_hits, hits + 1);
}

TEST(EvalHce, PinnedPieces) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int colour;
    Bitboard pinned;
  } cases[] = {
      // Knight on the king's file in front of a rook.
      {"4r1k1/8/8/8/8/8/4N3/4K3 w - -", WHITE, squares({"e2"})},
      // Two pieces in between: no pin.
      {"4r1k1/8/8/8/4B3/8/4N3/4K3 w - -", WHITE, 0},
      // An enemy piece in between counts while building; only own pieces return.
      {"4r1k1/8/8/8/8/8/4n3/4K3 w - -", WHITE, 0},
      // Diagonal pin by a queen.
      {"6k1/8/8/8/q7/8/2B5/3K4 w - -", WHITE, squares({"c2"})},
      // A piece shielding the queen from a rook; enemy queens do not pin the queen.
      {"3r2k1/8/8/8/8/3N4/8/3Q2K1 w - -", WHITE, squares({"d3"})},
      {"3q2k1/8/8/8/8/3N4/8/3Q2K1 w - -", WHITE, 0},
  };
  for (const Case& c : cases) {
    load(*t, c.fen);
    const Position& pos = t->position;
    EXPECT_EQ(pinned_pieces(pos, pos.pieces[WHITE][0] | pos.pieces[BLACK][0], c.colour), c.pinned) << c.fen;
  }
}

TEST(EvalHce, ScaleFactorCases) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int sign;  // of the tapered score handed in (stronger side)
    float sf;
  } cases[] = {
      // Wrong rook's pawn: dark bishop cannot cover a8, defender near it.
      {"1k6/8/8/P7/8/8/8/2B1K3 w - -", 1, 0.05f},
      {"1k6/8/8/P7/8/8/8/3BK3 w - -", 1, 1.0f},   // light bishop: a normal ending
      // The same for black with the h1 corner (light): a dark bishop is wrong.
      {"3bk3/8/8/8/7p/8/8/6K1 b - -", -1, 0.05f},
      // Two bishops against a knight, no pawns.
      {"4k3/8/8/8/8/2n5/8/2BBK3 w - -", 1, 0.75f},
      // No pawns otherwise: 0.1 + 0.007 * phase material (rook against knight: 5).
      {"4k3/8/8/8/8/2n5/8/R3K3 w - -", 1, static_cast<float>(0.1 + 0.007 * 5)},
      // A bare king against a rook: too far apart in material for any rule.
      {"4k3/8/8/8/8/8/8/R3K3 w - -", 1, 1.0f},
      // Opposite bishops, pawns 4 against 3.
      {"4kb2/5ppp/8/8/8/8/3PPPP1/3BK3 w - -", 1, 0.6f},
      // Rook and pawn against rook; bishop and pawn against knight.
      {"4k2r/8/8/8/8/8/3P4/R3K3 w - -", 1, 0.8f},
      {"4k3/8/8/8/8/2n5/3P4/2B1K3 w - -", 1, 0.6f},
      // Too much material for any rule.
      {START_FEN, 1, 1.0f},
  };
  for (const Case& c : cases) {
    load(*t, c.fen);
    EXPECT_FLOAT_EQ(scale_factor(100 * c.sign, t->position), c.sf) << c.fen;
  }
  load(*t, "1k6/8/8/P7/8/8/8/2B1K3 w - -");
  EXPECT_EQ(scale_factor(0, t->position), 1.0f);  // a zero score stays zero
}

TEST(EvalHce, TaperUsesTruncation) {
  EXPECT_EQ(taper(35, 17, 1.0f), 35);
  EXPECT_EQ(taper(100, 200, 0.0f), 200);
  EXPECT_EQ(taper(-7, 9, 0.5f), 1);     // 4.5 - 3.5 = 1.0
  EXPECT_EQ(taper(-9, 0, 0.5f), -4);    // toward zero
}

}  // namespace

namespace {

TEST(EvalHce, RookSeesThroughItsOwnRook) {
  auto t = make_thread();
  load(*t, "4k3/8/8/8/8/8/R7/R3K3 w - -");
  evaluate_hce(*t);
  // The a1 rook reaches a8 through the a2 rook; both attack a3..a8 twice.
  EXPECT_TRUE(t->scratch.attacks[WHITE][4] & square_bit(square("a8")));
  EXPECT_TRUE(t->scratch.double_attacks[WHITE] & square_bit(square("a7")));
}

TEST(EvalHce, SecondRankPasserIsJudgedAtTheDoubleStepSquare) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    bool free;
  } cases[] = {
      {"4k3/8/8/8/8/8/1P6/4K3 w - -", true},
      {"4k3/8/8/8/1n6/8/1P6/4K3 w - -", false},  // b4 taken: base tier
      {"4k3/8/8/8/8/1n6/1P6/4K3 w - -", false},  // b3 taken: base tier
      {"4k3/1p6/8/8/8/8/8/4K3 b - -", true},     // black's second rank is rank 7
      {"4k3/1p6/8/1N6/8/8/8/4K3 b - -", false},
  };
  for (const Case& c : cases) {
    load(*t, c.fen);
    evaluate_hce(*t);
    EXPECT_EQ(t->scratch.free_passers != 0, c.free) << c.fen;
  }
}

}  // namespace

namespace {

TEST(EvalHce, PawnShieldCount) {
  auto t = make_thread();
  struct Case {
    const char* fen;
    int colour;
    int count;
  } cases[] = {
      {"4k3/8/8/8/8/8/5PPP/6K1 w - -", WHITE, 9},    // zone f1-h3 moved up: f2-h4, all covered
      {"4k3/8/8/8/8/6P1/5P1P/6K1 w - -", WHITE, 8},  // g3 instead of g2 leaves g2 open
      {"4k3/8/8/8/8/8/8/6K1 w - -", WHITE, 0},
      {"6k1/5ppp/8/8/8/8/8/4K3 b - -", BLACK, 9},
      {"1k6/ppp5/8/8/8/8/8/4K3 b - -", BLACK, 9},    // king b8: zone a6-c8
  };
  for (const Case& c : cases) {
    load(*t, c.fen);
    evaluate_hce(*t);
    EXPECT_EQ(shield_count(t->position.pieces[c.colour][PAWN], t->scratch.king_zone[c.colour], c.colour), c.count)
        << c.fen;
  }
}

TEST(EvalHce, ScaledParametersTruncateEachHalfTowardZero) {
  init_once();
  const EvalHandles& h = eval_handles;
  struct Case {
    float f;
    ParamHandle p;
    int mg, eg;
  } cases[] = {
      {static_cast<float>(-9 * 0.111), h.pawn_shield, -33, 6},  // no shield at all
      {static_cast<float>(-1 * 0.111), h.pawn_shield, -3, 0},   // one square short
      {0.67f, h.knight_outpost, 22, 16},
      {0.33f, h.knight_outpost, 10, 8},
      {-0.53f, h.knight_mobility, -26, -20},
      {0.41f, h.queen_mobility, 4, 77},
  };
  for (const Case& c : cases) {
    ScorePair v = scaled_pair(c.f, *c.p);
    EXPECT_EQ(v, make_score(c.mg, c.eg)) << c.p->name << " x " << c.f;
  }
}

}  // namespace
