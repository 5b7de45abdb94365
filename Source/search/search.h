#pragma once
// The alpha-beta search below the root: node entry (search), move loop
// (search_moves) and the quiescence search (quiesce). Every thread runs them
// on its own Position; pos.owner is the thread's SearchThread.
//
// Scores are centipawns for the side to move; the open window is
// -10001..10001 and a side mated at ply p scores p - 10000.

#include "board/position.h"

inline constexpr int SCORE_INFINITE = 10001;
inline constexpr int SCORE_MATE = 10000;
inline constexpr int MAX_PLY = 80;
// PV buffers are indexed by ply and a node at ply 80 clears pv[81], so the
// search's own buffers carry one entry more than the published lines.
inline constexpr int PV_BUFFER = 82;

inline constexpr int NODE_PV = 0;
inline constexpr int NODE_CUT = 1;
inline constexpr int NODE_ALL = -1;

// Update rates of the history table per remaining depth 0..80: 0, 14, 20,
// then 24; the decay is half the gain. They never change, so they are
// constant tables rather than values every thread rewrites at search start.
struct HistoryRates {
  int gain[81];
  int decay[81];
};
inline constexpr HistoryRates make_history_rates() {
  HistoryRates r{};
  for (int d = 0; d <= 80; ++d) {
    r.gain[d] = d == 0 ? 0 : d == 1 ? 14 : d == 2 ? 20 : 24;
    r.decay[d] = r.gain[d] / 2;
  }
  return r;
}
inline constexpr HistoryRates history_rates = make_history_rates();

int search(Position& pos, int side, int ply, int depth, int alpha, int beta, int node_type, Move* pv);
int search_moves(Position& pos, int side, int ply, int depth, int alpha, int beta, int node_type, Move* pv);
int quiesce(Position& pos, int side, int ply, int depth, int alpha, int beta, int node_type, Move* pv);

// Copy a line from src[from] on into dst[from], through the first 0, never
// past index 80.
inline void copy_pv_tail(Move* dst, const Move* src, int from) {
  for (int i = from; i <= MAX_PLY; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
}
