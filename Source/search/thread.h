#pragma once
// Search threads: the per-thread record, the thread table, the search master
// and the helpers, and the statistics summed over all threads.
//
// Thread table: slot 0 is thread 0 (kept between searches), slots 1..159
// the helpers of the running search, slot 160 the game record (the position
// the protocol layer sets up; searches never modify it). Slots are written by
// the search master and start-up, read by the time check and the statistics.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "eval/eval_thread.h"
#include "platform/spinlock.h"

inline constexpr int MAX_THREADS = 160;
inline constexpr int GAME_RECORD_SLOT = 160;
inline constexpr int THREAD_SLOTS = 161;
inline constexpr int PV_SIZE = 81;

struct SearchThread : EvalThread {
  Move root_pv[PV_SIZE];
  uint8_t thread_index;
  // Read by other threads (helpers' depth schedule, time check).
  std::atomic<int8_t> iteration_depth;
  std::atomic<uint8_t> root_status;  // 0 inside the window, 1 failing low, 2 failing high
  std::atomic<int8_t> result_depth;
  std::atomic<int16_t> root_score;
  int8_t seldepth;
  uint32_t rng_state;
  int16_t root_eval;
  uint64_t node_limit;
  std::atomic<uint64_t> tb_hits;
  std::atomic<uint64_t> tt_probes, tt_hits;

  // A record is close to a megabyte (evaluation and pawn caches, network
  // state, move stacks) and records come and go as Threads changes. Each
  // one is a block of pages of its own (platform/memory), so deleting it
  // gives the memory back to the system instead of leaving a hole in the
  // heap between hash tables and records of other sizes.
  static void* operator new(size_t bytes);
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t bytes) noexcept;
};

extern std::atomic<SearchThread*> threads[THREAD_SLOTS];

// node_limit of a search without one.
inline constexpr uint64_t NO_NODE_LIMIT = 1000000000000000ull;
extern SpinLock stats_lock;  // random seeding, nodes per depth
extern SpinLock info_lock;   // summing statistics with printing a line

inline SearchThread* thread_slot(int i) { return threads[i].load(std::memory_order_acquire); }
inline SearchThread* game_record() { return thread_slot(GAME_RECORD_SLOT); }
inline SearchThread& owner_thread(const Position& pos) { return *static_cast<SearchThread*>(pos.owner); }

// Nodes searched so far by the threads of the running search (relaxed
// reads: a node or two behind is good enough for a limit).
uint64_t nodes_of_all_threads();

// Allocate (once) the zero-filled game record in slot 160, point its
// position's owner at it and return it; nullptr when allocation fails.
SearchThread* allocate_game_record();

// Create or refresh the record of slot index from the game record. Returns
// 0, or -1 when the record cannot be allocated.
int prepare_thread(int index);

// Entry point of the search master thread: prepares thread 0, starts the
// helpers, runs thread 0's root search, sums the statistics, joins the
// helpers, waits while pondering (until ponderhit or stop) and while an
// infinite search has not been stopped, then adds the search-finished bit.
void search_master();
void helper_main(int index);

// Starts search_master on a detached thread for a search the caller has
// prepared (state word and stop flag set). Ends the program with status -1
// when the thread cannot be created.
void start_search_master();

// Waits for the running search to end: every millisecond it runs the time
// check and then `poll` (the caller's input handling; may be null), until the
// state word is 0 or carries the search-finished bit.
void wait_for_search(void (*poll)());

// Refresh the global statistics in SearchControl from the thread records.
void sum_statistics();

// Release every record (shutdown).
void free_thread_records();
