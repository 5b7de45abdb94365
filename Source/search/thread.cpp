#include "search/thread.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "search/root.h"
#include "search/time.h"

std::atomic<SearchThread*> threads[THREAD_SLOTS];
SpinLock stats_lock;
SpinLock info_lock;

// Helper records are kept in this pool between searches and handed out again
// by prepare_thread; a slot of the thread table is emptied after its helper
// has been joined, but the memory stays valid, so a time check that read the
// slot pointer just before it was emptied never touches freed memory.
static SearchThread* pool[MAX_THREADS];
static std::thread helper_threads[MAX_THREADS];
// Set while helper threads may be running. Their evaluation-cache and pawn
// counters are plain fields of their own records, so they are summed only
// once the helpers have been joined.
static std::atomic<bool> helpers_running{false};

void* SearchThread::operator new(size_t bytes, const std::nothrow_t&) noexcept {
  return platform::allocate_pages(bytes);
}

void* SearchThread::operator new(size_t bytes) {
  void* block = platform::allocate_pages(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void SearchThread::operator delete(void* block, size_t bytes) noexcept { platform::free_pages(block, bytes); }

SearchThread* allocate_game_record() {
  SearchThread* rec = thread_slot(GAME_RECORD_SLOT);
  if (rec) return rec;
  rec = new (std::nothrow) SearchThread();
  if (!rec) return nullptr;
  rec->position.owner = rec;
  rec->ply = 1;
  rec->thread_index = GAME_RECORD_SLOT;
  threads[GAME_RECORD_SLOT].store(rec, std::memory_order_release);
  return rec;
}

int prepare_thread(int index) {
  if (index < 0 || index >= MAX_THREADS) return -1;
  SearchThread* game = game_record();
  if (!game) return -1;
  SearchThread* t = thread_slot(index);
  if (!t) {
    t = pool[index];
    if (!t) {
      t = new (std::nothrow) SearchThread();
      if (!t) return -1;
      pool[index] = t;
    }
  }
  {
    SpinGuard guard(stats_lock);
    t->rng_state = static_cast<uint32_t>(rand());
  }
  t->thread_index = static_cast<uint8_t>(index);
  t->position = game->position;
  t->position.owner = t;
  int count = game->history_count;
  if (count < 0) count = 0;
  if (count > HISTORY_CAPACITY - 1) count = HISTORY_CAPACITY - 1;
  memcpy(t->game_history, game->game_history, sizeof(HistoryEntry) * count);
  t->game_history[count].move = 0;
  t->history_count = static_cast<int16_t>(count);
  t->last_move = game->last_move;
  t->node_limit = options.node_limit ? options.node_limit : NO_NODE_LIMIT;
  t->move_storage[0].move = MOVE_END;
  t->move_storage[1].move = MOVE_END;
  t->ply_stack[0].list_start = t->ply_stack[0].list_cursor = &t->move_storage[0];
  t->ply_stack[1].list_start = t->ply_stack[1].list_cursor = &t->move_storage[1];
  t->ply_stack[0].node_type = 0;
  t->ply_stack[1].node_type = 0;
  memset(t->root_pv, 0, sizeof(t->root_pv));
  t->ply = 1;
  t->root_score.store(0, std::memory_order_relaxed);
  t->iteration_depth.store(0, std::memory_order_relaxed);
  t->root_status.store(0, std::memory_order_relaxed);
  t->result_depth.store(0, std::memory_order_relaxed);
  t->seldepth = 0;
  t->nodes.store(0, std::memory_order_relaxed);
  t->eval_probes = t->eval_hits = 0;
  t->pawn_probes = t->pawn_hits = 0;
  t->tt_probes.store(0, std::memory_order_relaxed);
  t->tt_hits.store(0, std::memory_order_relaxed);
  t->tb_hits.store(0, std::memory_order_relaxed);
  threads[index].store(t, std::memory_order_release);
  return 0;
}

void helper_main(int index) {
  if (prepare_thread(index) != 0) return;
  while (control.iteration_depth.load(std::memory_order_acquire) < 2 && !stop_requested())
    platform::yield_thread();
  if (index < options.Threads && !stop_requested()) search_root(index);
}

void search_master() {
  if (prepare_thread(0) != 0) exit(-1);
  int n = options.Threads;
  if (n > MAX_THREADS) n = MAX_THREADS;
  // Records of helpers that this search does not use are released (their
  // slots are empty and nobody reads beyond Threads - 1).
  for (int i = n > 1 ? n : 1; i < MAX_THREADS; ++i) {
    if (pool[i] && !thread_slot(i)) {
      delete pool[i];
      pool[i] = nullptr;
    }
  }
  if (n > 1) helpers_running.store(true, std::memory_order_relaxed);
  for (int i = 1; i < n; ++i) helper_threads[i] = std::thread(helper_main, i);
  if (options.Threads > 0) {
    if (!stop_requested()) search_root(0);
    // Thread 0 has raised the stop flag; the helpers return within a node.
    // They are joined before the statistics are summed so that their plain
    // counters are no longer being written while they are read.
    for (int i = 1; i < n; ++i)
      if (helper_threads[i].joinable()) helper_threads[i].join();
    helpers_running.store(false, std::memory_order_relaxed);
    sum_statistics();
    for (int i = 1; i < n; ++i) threads[i].store(nullptr, std::memory_order_release);
  } else {
    sum_statistics();
  }
  // A ponder search waits for `ponderhit` or `stop`, an infinite one for
  // `stop`: the interface must not get a move it did not ask for yet.
  for (;;) {
    uint16_t s = load_state();
    if (s & STATE_STOP) break;
    if (!(s & STATE_PONDERING) && !control.infinite.load(std::memory_order_relaxed)) break;
    platform::sleep_ms(1);
  }
  add_state_bits(STATE_FINISHED);
}

void start_search_master() {
  if (!platform::start_detached_thread(search_master)) exit(-1);
}

void wait_for_search(void (*poll)()) {
  for (;;) {
    uint16_t s = load_state();
    if (s == 0 || (s & STATE_FINISHED)) return;
    CheckTime();
    if (poll) poll();
    platform::sleep_ms(1);
  }
}

uint64_t nodes_of_all_threads() {
  int n = options.Threads;
  if (n > MAX_THREADS) n = MAX_THREADS;
  uint64_t nodes = 0;
  for (int i = 0; i < n; ++i)
    if (SearchThread* t = thread_slot(i)) nodes += t->nodes.load(std::memory_order_relaxed);
  return nodes;
}

void sum_statistics() {
  if (!(load_state() & (0x0F))) return;
  uint64_t nodes = 0, eval_probes = 0, eval_hits = 0, tt_probes = 0, tt_hits = 0;
  uint64_t pawn_probes = 0, pawn_hits = 0, tb_hits = 0;
  SearchThread* t0 = thread_slot(0);
  if (t0) control.seldepth = t0->seldepth;
  bool helpers = helpers_running.load(std::memory_order_relaxed);
  int n = options.Threads;
  if (n > MAX_THREADS) n = MAX_THREADS;
  for (int i = 0; i < n; ++i) {
    SearchThread* t = thread_slot(i);
    if (!t) continue;
    nodes += t->nodes.load(std::memory_order_relaxed);
    tt_probes += t->tt_probes.load(std::memory_order_relaxed);
    tt_hits += t->tt_hits.load(std::memory_order_relaxed);
    tb_hits += t->tb_hits.load(std::memory_order_relaxed);
    if (i == 0 || !helpers) {
      eval_probes += t->eval_probes;
      eval_hits += t->eval_hits;
      pawn_probes += t->pawn_probes;
      pawn_hits += t->pawn_hits;
    }
  }
  control.total_nodes = nodes;
  control.eval_probes = eval_probes;
  control.eval_hits = eval_hits;
  control.tt_probes = tt_probes;
  control.tt_hits = tt_hits;
  control.pawn_probes = pawn_probes;
  control.pawn_hits = pawn_hits;
  control.tb_hits = tb_hits;
}

void free_thread_records() {
  for (int i = 0; i < MAX_THREADS; ++i) {
    SearchThread* t = threads[i].exchange(nullptr);
    if (t && t != pool[i]) delete t;
    delete pool[i];
    pool[i] = nullptr;
  }
  delete threads[GAME_RECORD_SLOT].exchange(nullptr);
}
