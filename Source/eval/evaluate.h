#pragma once
// The evaluation entry the search calls: check value, endgame rules, the
// evaluation cache, the evaluator itself, contempt and fifty-move scaling.
// Also the king-and-pawn-versus-king bitbase it uses.

#include <cstdint>

#include "eval/eval_thread.h"

// Score of the thread's position for `side` (its side to move) at `ply`;
// in_check says whether that side is in check.
int evaluate(EvalThread& thread, int side, int ply, int in_check);

// Slot of the pawn cache for a position: the pawn key with the kings' wings
// mixed in (each king on files a-d flips its own constant).
inline uint64_t pawn_cache_key(const Position& pos) {
  uint64_t key = pos.pawn_key;
  if ((pos.king_square[WHITE] & 7) < 4) key ^= 0x6C43EB52AULL;
  if ((pos.king_square[BLACK] & 7) < 4) key ^= 0x3E2571CB4ULL;
  return key;
}

// Start loading the evaluation-cache entry and the pawn-cache slot that
// evaluate(thread, side, ...) will read, so that the search can overlap
// those loads with its other work at the node (the caches are far larger
// than the first-level cache).
inline void eval_prefetch(const EvalThread& thread, int side) {
  const Position& pos = thread.position;
  __builtin_prefetch(&thread.eval_cache[(pos.key & 0x7FFE) + side]);
  __builtin_prefetch(&thread.pawn_cache[pawn_cache_key(pos) & (PAWN_CACHE_SIZE - 1)]);
}

// King and pawn against king, strong side normalised to white and the pawn
// to files a-d. Index: stm * 131072 + (rank(P) * 4 + file(P)) * 4096 + K * 64 + k
// with stm 0 when the strong side moves. 2 = win for the strong side, 1 = not.
// Built once at start-up, read-only afterwards.
inline constexpr int KPK_SIZE = 2 * 32 * 64 * 64;
extern uint8_t kpk_table[KPK_SIZE];
void build_kpk_table();

inline int kpk_index(int stm, int pawn, int strong_king, int weak_king) {
  return stm * 131072 + ((pawn >> 3) * 4 + (pawn & 7)) * 4096 + strong_king * 64 + weak_king;
}

// The game record (the thread whose position is the current game). The
// protocol start-up points this at it; contempt reads its history_count.
// Null means no game record: contempt stays off.
extern const BoardThread* eval_game_record;

// Endgame tables of the special rules (index = square).
extern const int16_t corner_table[64];
extern const int16_t centre_table[64];
extern const int16_t edge_table[64];
