#pragma once
// Transposition table: one array of 16-byte entries shared by all search
// threads without locks. Writers store an entry as two relaxed 64-bit words;
// readers copy both words and validate the copy with the check word, so a
// torn or foreign entry is recognised and ignored.
//
// Written by: tt_allocate/tt_clear (driver, between searches), tt_store
// (every search thread). Read by: tt_probe (search threads, PV walk),
// tt_fill_fraction (root search, move report).

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "core/search_control.h"

struct TTEntry {
  uint32_t key_high;  // upper half of the position key
  uint32_t check;     // (move << 16) ^ lower key half ^ (score + 15000)
  Move move;
  int16_t score;      // stored form: mate scores distance-independent
  int8_t depth;
  uint8_t bound;      // 1 upper, 2 lower, 3 exact
  int8_t generation;
  uint8_t rule50;
};
static_assert(sizeof(TTEntry) == 16);

inline constexpr uint8_t BOUND_UPPER = 1;
inline constexpr uint8_t BOUND_LOWER = 2;
inline constexpr uint8_t BOUND_EXACT = 3;
inline constexpr int TT_SPARE_ENTRIES = 16;

// One slot of the table as the threads share it.
struct TTSlot {
  std::atomic<uint64_t> word[2];
};
static_assert(sizeof(TTSlot) == 16);

extern uint32_t tt_entries;  // addressable entries: Hash * 65536
extern TTSlot* tt_table;     // tt_entries + 16 spare entries
// tt_entries - 1 when the entry count is a power of two, else 0.
extern uint64_t tt_mask;

// (Re)allocate the table for options.Hash megabytes and clear it. Generates
// the key table the first time. Returns 1, or 0 when the system refuses
// that size: the failure is said in an info string line and, when a table
// was in use, its size stays (emptied; 0 MB should even that be refused) and
// options.Hash is set back to it.
int tt_allocate();
// Free the table (shutdown).
void tt_free();
// Zero every entry (with worker threads when Threads >= 3) and the fill ratio.
void tt_clear();

// Copy the first key-matching entry of the bucket into out (unchanged when
// none matches). A torn entry reads depth -98, an invalid move depth -99.
// The caller presets out.depth to -10.
void tt_probe(Position& pos, TTEntry& out);
void tt_store(const Position& pos, int ply, int depth, Move move, int score, int alpha, int beta);

// Bucket of a key: four consecutive entries from the key's index on.
inline TTSlot* tt_bucket(HashKey key) {
  return tt_table + (tt_mask ? (key & tt_mask) : (key % tt_entries));
}
// Start loading the position's bucket into the cache. A bucket not aligned
// to 64 bytes spans two cache lines, so both ends are fetched.
inline void tt_prefetch(const Position& pos) {
  if (!control.tt_enabled || tt_entries == 0) return;
  const TTSlot* bucket = tt_bucket(pos.key);
  __builtin_prefetch(bucket);
  __builtin_prefetch(bucket + 3);
}

// Sampled share of entries written in the current generation (0..1); also
// stored in control.hash_fill.
float tt_fill_fraction();

// Score conversion between the node (distance from the root) and the table.
inline int score_to_tt(int score, int ply) {
  if (score >= 9800) return score + ply;
  if (score <= -9800) return score - ply;
  return score;
}
inline int score_from_tt(int stored, int ply) {
  if (stored >= 9800) return stored - ply;
  if (stored <= -9800) return stored + ply;
  return stored;
}

// The entry's score at this node: mate conversion, then fifty-move scaling
// towards 0 when the entry was written at a lower rule50 count.
int tt_score(const TTEntry& e, int ply, int rule50);
// Cut predicates for a converted score s; both false near the 50-move limit
// unless s is a draw score.
bool tt_upper_ok(const TTEntry& e, int s, int alpha, int rule50);
bool tt_lower_ok(const TTEntry& e, int s, int beta, int rule50);

// Helpers shared with tests.
uint32_t tt_check_word(HashKey key, Move move, int stored_score);
void tt_read_slot(const TTSlot& slot, TTEntry& out);
void tt_write_slot(TTSlot& slot, const TTEntry& e);
