#pragma once
// Fixed-depth searches on thread 0 alone, as the -pbench mode runs them: the
// total node count over the benchmark positions is the engine's regression
// signature. Used by the search benchmarks and tests.

#include <cstdint>

#include "board/position.h"

struct BenchResult {
  uint64_t nodes;   // summed node count of the search
  double seconds;   // elapsed time of the search
  int depth;        // completed depth
  Move best_move;
};

// Set the game record to the FEN, clear the hash table, PrepareSearch, then
// run thread 0's root search on the calling thread (no helpers) to `depth`.
// The caller sets the other settings (Hash, noise, level); the depth limit
// and the state word are restored afterwards. nodes is 0 when thread 0
// cannot be prepared.
BenchResult bench_search_position(const char* fen, int depth);

// Every position of the list to `depth`, one thread; returns the total nodes.
uint64_t search_signature(const char* const* fens, int count, int depth);
