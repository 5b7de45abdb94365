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

// Filled in by the hand-crafted evaluation.
struct PawnCacheEntry {
  uint64_t key;
  int32_t score;
  uint8_t data[4];
};
static_assert(sizeof(PawnCacheEntry) == 16);

// Scratch record of the hand-crafted evaluation (rewritten by every call,
// except ply and trace, which the callers set).
struct EvalThread;

struct EvalScratch {
  const EvalThread* thread;
  const Position* position;
  uint8_t ply;
  uint8_t trace;
};

// Network state; the network arrives in a later step.
struct NnState {
  uint8_t ready;
};

struct EvalThread : BoardThread {
  EvalCacheEntry eval_cache[EVAL_CACHE_SIZE];
  PawnCacheEntry pawn_cache[PAWN_CACHE_SIZE];
  EvalScratch scratch;
  NnState nn;
  uint64_t eval_probes, eval_hits;
  uint64_t pawn_probes, pawn_hits;
};
