#pragma once
// The evaluation part of a thread record: caches, scratch and network state.
// SearchThread (search layer) derives from it; evaluate() and friends take an
// EvalThread so the evaluation never needs to know the search's fields.

#include <atomic>
#include <cstdint>

#include "board/position.h"

struct EvalCacheEntry {
  HashKey key;
  uint32_t unused;
  int16_t hce;
  int16_t nn;
};
static_assert(sizeof(EvalCacheEntry) == 16);

inline constexpr int EVAL_CACHE_SIZE = 32768;
inline constexpr int PAWN_CACHE_SIZE = 16384;

// One slot of the pawn cache: the cached pawn-structure scores of both
// colours, keyed by the pawn key with the kings' halves mixed in.
struct PawnCacheEntry {
  uint64_t key;
  int32_t white;  // ScorePair
  int32_t black;  // ScorePair
};
static_assert(sizeof(PawnCacheEntry) == 16);

// Groups of terms recorded by the trace.
enum TraceGroup {
  TRACE_PAWNS = 0,
  TRACE_PASSED,
  TRACE_KNIGHTS,
  TRACE_BISHOPS,
  TRACE_ROOKS,
  TRACE_QUEENS,
  TRACE_KING,
  TRACE_THREATS,
  TRACE_SPECIAL,
  TRACE_GROUPS
};

struct EvalThread;

// Scratch record of the hand-crafted evaluation: rewritten by every call,
// except ply and trace, which the callers set. The later terms read the
// attack and cover maps that the earlier ones filled.
struct EvalScratch {
  const EvalThread* thread;
  const Position* position;
  Bitboard occupied;
  float phase;             // 1 with full material, falling towards 0
  uint8_t ply;             // the caches answer only at ply >= 2
  uint8_t trace;           // record trace_terms
  Bitboard outposts[2];
  Bitboard all_pawns;
  Bitboard passed;
  Bitboard half_open;
  Bitboard hung;
  Bitboard free_passers;
  Bitboard king_zone[2];
  // [0] all, [1] pawns, [2] knights, [3] bishops, [4] rooks, [5] queens, [6] king
  Bitboard attacks[2][7];
  Bitboard double_attacks[2];
  Bitboard minor_cover[2];
  Bitboard rook_cover[2];
  Bitboard piece_cover[2];
  int32_t king_attack_count[2];
  uint8_t frame_xor[2];
  uint8_t kings_same_half;
  int32_t score[2];        // ScorePair per colour
  int32_t trace_mark[2];
  int32_t trace_terms[TRACE_GROUPS][2];
};

// Network state of one thread, kept inside the thread record so that it
// exists as soon as the record does (no allocation while evaluating). Sized
// for the widest network the loader accepts; only the first hidden1 values
// of each row are used. `generation` names the network the snapshots were
// made with: evaluate_nn drops them when another network has been loaded.
inline constexpr int NN_MAX_HIDDEN1 = 4096;  // a multiple of the kernels' tile
inline constexpr int NN_MAX_HIDDEN2 = 512;
inline constexpr int NN_MAX_FEATURES = 65;   // 64 pieces and the material input
inline constexpr int NN_MARKS = 1572;        // every input index a list can hold

// The first layer of an earlier evaluation with one side to move, and the
// board it was made for: the inputs that changed since are found by
// comparing these piece sets with the current ones.
struct NnSnapshot {
  alignas(64) int16_t values[NN_MAX_HIDDEN1];  // before activation
  Bitboard pieces[2][8];  // the position's piece sets then ([c][0]: all of colour c)
  int16_t material;       // the material input then, -1 without one
  uint8_t mirror[2];      // each king's half then: 7 on files a-d, else 0
  uint8_t halves;
  uint8_t valid;  // 0 until an evaluation has filled it for this network
};

struct NnState {
  // The activated first layer of the last evaluation, written only when
  // store_activated is set (or the network has a second layer).
  alignas(64) int16_t accumulator[NN_MAX_HIDDEN1];
  int16_t hidden2_out[NN_MAX_HIDDEN2];
  int16_t bucket;
  NnSnapshot snapshots[2];  // [0] white to move, [1] black to move
  uint8_t halves;
  uint8_t store_activated;  // set by callers that read `accumulator`
  uint32_t generation;
};

struct EvalThread : BoardThread {
  EvalCacheEntry eval_cache[EVAL_CACHE_SIZE];
  PawnCacheEntry pawn_cache[PAWN_CACHE_SIZE];
  EvalScratch scratch;
  NnState nn;
  // The evaluator and network the eval cache was filled with (see
  // evaluate); the cache is cleared when they change.
  uint32_t eval_cache_tag;
  uint64_t eval_probes, eval_hits;
  uint64_t pawn_probes, pawn_hits;
};
