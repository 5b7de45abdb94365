#pragma once
// The hand-crafted evaluation: one pass over the position that fills the
// thread's EvalScratch (attack and cover maps, king zones, pawn sets, scores)
// and the thread's pawn cache, using the weights of EvalParams.

#include "eval/eval_thread.h"
#include "eval/params.h"

// The weights as the terms read them: the packed value of every parameter
// that is added whole, and f x parameter (scaled_pair) for every fraction f
// that a scaled term can use, indexed by the small count that selects f.
// Built from eval_params by refresh_hce_tables, which the parameter loader
// calls after every load; read-only while evaluating.
inline constexpr int KING_DANGER_ENTRIES = 512;
struct HceTables {
  ScorePair mtl_pawn, mtl_knight, mtl_bishop, mtl_rook, mtl_queen, bishop_pair;
  ScorePair pawn_isolated, pawn_weak, pawn_blocked, pawn_doubled;
  ScorePair knight_outpost, bishop_infiltration, bishop_outpost, bishop_rampawns;
  ScorePair rook_infiltration, rook_openfile, rook_7th, enemy_checks, king_trapped;
  ScorePair hung_pawn, attacked_pawn, hung_minor, attacked_minor, hung_major;
  ScorePair ppush_threat, pinned_piece, stm_bonus;
  ScorePair pst_p1[64], pst_p2[64], pst_cp[64], pst_dp[64], pst_n[64], pst_b[64], pst_r[64], pst_q[64],
      pst_k[64];
  // Mobility by the number of counted squares.
  ScorePair knight_mobility[9], bishop_mobility[15], rook_mobility[15], queen_mobility[28];
  // Outposts: [0] on an outpost without pawn support, [1] aiming at one.
  ScorePair knight_outpost_part[2], bishop_outpost_part[2];
  ScorePair pawn_shield[10];                         // by shield count 0..9
  ScorePair king_danger[2][KING_DANGER_ENTRIES];     // [enemy queen ? 0 : 1][danger]
  ScorePair king_pawn_dist[8];                       // by growth steps
  ScorePair passed_tier[3][8];                       // [base, mobile, free][relative rank]
  ScorePair passed_connected[8];                     // by relative rank
  ScorePair passed_enemy_king[8][7];                 // [rank][enemy distance term + 2]
  ScorePair passed_own_king[8][6];                   // [rank][own distance term + 1]
  ScorePair candidate[6][8];                         // [enemy king distance][relative rank]
};
extern HceTables hce_tables;

// Rebuilds hce_tables from the current parameter values (no-op before the
// parameters are registered).
void refresh_hce_tables();

// Bound of every static score: far inside the range the search reserves
// for mates (+-9800 and beyond) and tablebase results, so that no pile of
// material can look like a forced mate.
inline constexpr int STATIC_SCORE_LIMIT = 6000;

inline int clamp_static_score(int v) {
  return v > STATIC_SCORE_LIMIT ? STATIC_SCORE_LIMIT : v < -STATIC_SCORE_LIMIT ? -STATIC_SCORE_LIMIT : v;
}

// Score of the thread's position in centipawns for the side to move, within
// +-STATIC_SCORE_LIMIT. scratch.ply and scratch.trace are set by the caller;
// everything else in the scratch record is rewritten.
int evaluate_hce(EvalThread& thread);

// Pieces of `colour` that stand alone between their king (or their lowest
// queen) and an enemy slider on that line.
Bitboard pinned_pieces(const Position& pos, Bitboard occupied, int colour);

// Drawishness factor of the tapered score S (white's point of view).
float scale_factor(int tapered, const Position& pos);

// f x p: both halves of the parameter scaled in float and truncated toward
// zero separately, then packed.
ScorePair scaled_pair(float f, const EvalParam& p);

// Pawn shield of a king: the colour's pawns and the two squares in front of
// each, counted on the king zone moved one rank forward; at most 9.
int shield_count(Bitboard pawns, Bitboard zone, int colour);

// trunc((1 - phase) * eg + (float)(mg * phase)): the first product in double,
// the second in float, the sum in double. Kept free of fused multiply-adds so
// that every build gives the same centipawn.
int taper(int mg, int eg, float phase);

// Chebyshev (king-move) distance between two squares.
inline int square_distance(int a, int b) {
  int df = (a & 7) - (b & 7), dr = (a >> 3) - (b >> 3);
  if (df < 0) df = -df;
  if (dr < 0) dr = -dr;
  return df > dr ? df : dr;
}
