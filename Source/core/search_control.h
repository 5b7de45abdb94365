#pragma once
// SearchControl: the one shared record of the current search.
// Writers: the driver thread (state word, limits, clocks), the search master
// (finished bit), thread 0's root search (results). Everyone may read; the
// single-value fields other threads read while a search runs are relaxed
// atomics.

#include <atomic>
#include <cstdint>

#include "board/position.h"

// State word bits.
inline constexpr uint16_t STATE_SEARCHING = 0x01;
inline constexpr uint16_t STATE_PONDERING = 0x02;
inline constexpr uint16_t STATE_BENCH = 0x04;
inline constexpr uint16_t STATE_GO = 0x10;
inline constexpr uint16_t STATE_GO_PONDER = 0x20;
inline constexpr uint16_t STATE_FINISHED = 0x40;
inline constexpr uint16_t STATE_STOP = 0x80;

inline constexpr int MAX_DEPTH_ENTRIES = 81;
inline constexpr int MAX_MULTIPV = 256;

struct SearchControl {
  uint8_t tt_enabled;
  uint16_t tt_generation;
  uint8_t root_side;  // side to move when the search started
  std::atomic<uint16_t> state;
  Move book_move;
  float target_nps;
  std::atomic<int16_t> throttle;
  float clock[2];  // seconds left for white and black
  int16_t moves_to_go;
  float target_time;
  std::atomic<float> elapsed;
  double start_time;
  std::atomic<uint8_t> stop;
  std::atomic<uint8_t> quit;
  // UCI `go infinite`: a search that ends by itself (a mate found, the
  // depth limit reached) still waits for `stop` before it reports, as a
  // ponder search waits for `ponderhit` or `stop`. Set by the UCI handler
  // before the search starts, read by the search master.
  std::atomic<uint8_t> infinite;
  std::atomic<int8_t> iteration_depth;
  std::atomic<int8_t> completed_depth;
  std::atomic<int16_t> score;
  Move pv[MAX_DEPTH_ENTRIES];
  // Read by the time check on the driver thread while thread 0 writes them.
  std::atomic<uint8_t> best_move_change_depth;
  std::atomic<uint8_t> single_reply;
  std::atomic<uint8_t> last_full_depth;
  std::atomic<float> last_full_elapsed;
  std::atomic<int16_t> score_history[MAX_DEPTH_ENTRIES];
  std::atomic<Move> best_move_history[MAX_DEPTH_ENTRIES];
  std::atomic<uint64_t> nodes_per_depth[MAX_DEPTH_ENTRIES];
  // Root information published by thread 0's root search.
  int16_t root_eval;         // static evaluation of the root
  int16_t root_qscore;       // quiescence score of the root
  int8_t root_tb_result;     // -1 none, else WDL 0..4 for the side to move
  int16_t tb_score[2];       // [0] side to move, [1] the other side
  Move tb_move;              // move proposed by the root tablebase probe
  std::atomic<float> hash_fill;  // last sampled fill ratio, 0..1
  Move multipv_move[MAX_MULTIPV];
  int16_t multipv_score[MAX_MULTIPV];
  // Statistics summed over all threads.
  uint64_t total_nodes;
  uint64_t eval_probes, eval_hits;
  uint64_t tt_probes, tt_hits;
  uint64_t pawn_probes, pawn_hits;
  uint64_t tb_hits;
  int8_t seldepth;
  // Console continuation flags.
  int32_t engine_move;
  int32_t self_play;
};

extern SearchControl control;

// Bring the record to its start-up values.
void reset_search_control();

// Acquire: a reader that sees the finished bit also sees the results.
inline uint16_t load_state() { return control.state.load(std::memory_order_acquire); }
inline void set_state(uint16_t s) { control.state.store(s, std::memory_order_relaxed); }
inline void add_state_bits(uint16_t bits) { control.state.fetch_or(bits, std::memory_order_acq_rel); }
inline void clear_state_bits(uint16_t bits) {
  control.state.fetch_and(static_cast<uint16_t>(~bits), std::memory_order_acq_rel);
}
inline bool stop_requested() { return control.stop.load(std::memory_order_relaxed) != 0; }
