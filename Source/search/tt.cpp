#include "search/tt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "board/movegen.h"
#include "board/tables.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/memory.h"

uint32_t tt_entries = 0;
TTSlot* tt_table = nullptr;

static bool keys_generated = false;
// tt_entries - 1 when the entry count is a power of two (any Hash that is a
// power of two), so the bucket index is a mask instead of a division; the
// index is the same either way.
uint64_t tt_mask = 0;

uint32_t tt_check_word(HashKey key, Move move, int stored_score) {
  return (static_cast<uint32_t>(move) << 16) ^ static_cast<uint32_t>(key) ^
         static_cast<uint32_t>(stored_score + 15000);
}

void tt_read_slot(const TTSlot& slot, TTEntry& out) {
  uint64_t w[2] = {slot.word[0].load(std::memory_order_relaxed),
                   slot.word[1].load(std::memory_order_relaxed)};
  memcpy(&out, w, sizeof(out));
}

void tt_write_slot(TTSlot& slot, const TTEntry& e) {
  uint64_t w[2];
  memcpy(w, &e, sizeof(w));
  slot.word[0].store(w[0], std::memory_order_relaxed);
  slot.word[1].store(w[1], std::memory_order_relaxed);
}

// Bytes of the block behind tt_table (what free_large needs back).
static size_t table_bytes = 0;

void tt_free() {
  platform::free_large(tt_table, table_bytes);
  tt_table = nullptr;
  table_bytes = 0;
  tt_entries = 0;
  tt_mask = 0;
}

static uint64_t table_bytes_for(int32_t mb) {
  return (static_cast<uint64_t>(mb) * 65536u + TT_SPARE_ENTRIES) * sizeof(TTSlot);
}

// Huge-page backed where the system allows: the probes jump across the
// whole table, and with small pages nearly every one misses the TLB too.
static void* map_table(int32_t mb) {
  uint64_t bytes = table_bytes_for(mb);
  if (bytes > SIZE_MAX) return nullptr;
  return platform::allocate_large(static_cast<size_t>(bytes));
}

// Puts a block from map_table in use for mb megabytes. The slots are
// constructed zero (and cleared again by the caller, as always).
static void install_table(void* block, int32_t mb) {
  uint64_t entries = static_cast<uint64_t>(mb) * 65536u;
  uint64_t count = entries + TT_SPARE_ENTRIES;
  tt_table = static_cast<TTSlot*>(block);
  table_bytes = static_cast<size_t>(table_bytes_for(mb));
  std::uninitialized_value_construct_n(tt_table, count);
  tt_entries = static_cast<uint32_t>(entries);
  tt_mask = (entries != 0 && (entries & (entries - 1)) == 0) ? entries - 1 : 0;
}

int tt_allocate() {
  if (!keys_generated) {
    generate_keys();
    keys_generated = true;
  }
  int32_t mb = options.Hash > 0 ? options.Hash : 0;
  const bool had_table = tt_table != nullptr;
  const int32_t old_mb = static_cast<int32_t>(tt_entries / 65536u);
  // The new table is made beside the old one and the old one is freed
  // before the new one is touched. Where the system will not have both at
  // once, the old one makes room first; should the new size be refused even
  // then, the old size is made again (empty, as after any Hash change).
  void* block = map_table(mb);
  if (!block && had_table) {
    tt_free();
    block = map_table(mb);
  }
  if (block) {
    tt_free();
    install_table(block, mb);
    OutputLinef("info string allocated %d Mbytes for hash table", options.Hash);
    tt_clear();
    return 1;
  }
  if (!had_table) {
    // Start-up: nothing to go on with.
    OutputLinef("info string allocating %d Mbytes for hash table failed", mb);
    return 0;
  }
  int32_t kept = old_mb;
  block = map_table(kept);
  // Only the spare entries, should even the old size be gone: the search
  // runs without a table then (tt_entries 0), but it runs.
  if (!block) block = map_table(kept = 0);
  if (block) {
    install_table(block, kept);
    tt_clear();
  }
  OutputLinef("info string allocating %d Mbytes for hash table failed, keeping %d Mbytes", mb, kept);
  options.Hash = kept;
  return 0;
}

static void zero_range(uint64_t first, uint64_t count) {
  if (count) memset(static_cast<void*>(tt_table + first), 0, count * sizeof(TTSlot));
}

void tt_clear() {
  control.hash_fill.store(0, std::memory_order_relaxed);
  if (!tt_table) return;
  uint64_t total = static_cast<uint64_t>(tt_entries) + TT_SPARE_ENTRIES;
  int n = options.Threads;
  if (n < 3) {
    zero_range(0, total);
    return;
  }
  // One worker per search thread; the last worker also takes the remainder
  // and the spare entries so the whole allocation ends up zero.
  uint64_t share = tt_entries / static_cast<uint64_t>(n);
  std::thread workers[160];
  if (n > 160) n = 160;
  share = tt_entries / static_cast<uint64_t>(n);
  for (int i = 0; i < n; ++i) {
    uint64_t first = share * i;
    uint64_t count = (i == n - 1) ? total - first : share;
    workers[i] = std::thread(zero_range, first, count);
  }
  for (int i = 0; i < n; ++i) workers[i].join();
}

static inline TTSlot* bucket_of(const Position& pos) { return tt_bucket(pos.key); }

void tt_probe(Position& pos, TTEntry& out) {
  if (!control.tt_enabled || tt_entries == 0) return;
  const TTSlot* bucket = bucket_of(pos);
  uint32_t high = static_cast<uint32_t>(pos.key >> 32);
  for (int i = 0; i < 4; ++i) {
    TTEntry e;
    tt_read_slot(bucket[i], e);
    if (e.key_high != high) continue;
    out = e;
    if (tt_check_word(pos.key, e.move, e.score) != e.check) {
      out.depth = -98;
    } else if (e.move != 0 && !is_valid_hash_move(pos, e.move)) {
      out.depth = -99;
    }
    return;
  }
}

void tt_store(const Position& pos, int ply, int depth, Move move, int score, int alpha, int beta) {
  if (!control.tt_enabled || tt_entries == 0) return;
  uint8_t bound = score <= alpha ? BOUND_UPPER : (score < beta ? BOUND_EXACT : BOUND_LOWER);
  int stored = score_to_tt(score, ply);
  TTSlot* bucket = bucket_of(pos);
  uint32_t high = static_cast<uint32_t>(pos.key >> 32);
  int8_t generation = static_cast<int8_t>(control.tt_generation);

  TTEntry e[4];
  for (int i = 0; i < 4; ++i) tt_read_slot(bucket[i], e[i]);

  int victim = -1;
  for (int i = 0; i < 4; ++i) {
    if (e[i].key_high == high) {
      if (depth >= e[i].depth - 3 || e[i].bound == BOUND_UPPER) victim = i;
      else return;
      break;
    }
  }
  if (victim < 0) {
    if (e[0].generation != generation) victim = 0;
    else if (e[1].generation != e[0].generation) victim = 1;
    else if (e[2].generation != e[1].generation) victim = 2;
    else if (e[3].generation != e[2].generation) victim = 3;
  }
  if (victim < 0) {
    int a = e[1].depth < e[0].depth ? 1 : 0;
    int b = e[3].depth < e[2].depth ? 3 : 2;
    victim = e[b].depth < e[a].depth ? b : a;
    if (depth < e[victim].depth - 7) return;
  }

  TTEntry n;
  n.key_high = high;
  n.check = tt_check_word(pos.key, move, stored);
  n.move = move;
  n.score = static_cast<int16_t>(stored);
  n.depth = static_cast<int8_t>(depth);
  n.bound = bound;
  n.generation = generation;
  n.rule50 = pos.rule50;
  tt_write_slot(bucket[victim], n);
}

float tt_fill_fraction() {
  float fill = 0;
  if (control.tt_enabled && tt_entries >= 3000) {
    int8_t generation = static_cast<int8_t>(control.tt_generation);
    uint32_t first = tt_entries / 2 - 500;
    int count = 0;
    for (uint32_t i = first; i < first + 1000; ++i) {
      TTEntry e;
      tt_read_slot(tt_table[i], e);
      if (e.generation == generation) ++count;
    }
    fill = count * 0.001f;
  }
  control.hash_fill.store(fill, std::memory_order_relaxed);
  return fill;
}

int tt_score(const TTEntry& e, int ply, int rule50) {
  int s = score_from_tt(e.score, ply);
  if (s > -9800 && s < 9800 && e.rule50 < rule50) s -= ((rule50 - e.rule50) * s) / 256;
  return s;
}

bool tt_upper_ok(const TTEntry& e, int s, int alpha, int rule50) {
  if (rule50 + e.depth >= 100 && s != 0) return false;
  return s <= alpha && e.bound != BOUND_LOWER;
}

bool tt_lower_ok(const TTEntry& e, int s, int beta, int rule50) {
  if (rule50 + e.depth >= 100 && s != 0) return false;
  return s >= beta && e.bound != BOUND_UPPER;
}
