#pragma once
// The hand-crafted evaluation: one pass over the position that fills the
// thread's EvalScratch (attack and cover maps, king zones, pawn sets, scores)
// and the thread's pawn cache, using the weights of EvalParams.

#include "eval/eval_thread.h"
#include "eval/params.h"

// Score of the thread's position in centipawns for the side to move.
// scratch.ply and scratch.trace are set by the caller; everything else in
// the scratch record is rewritten.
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
