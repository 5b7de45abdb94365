#pragma once
// The benchmark: 20 fixed positions searched to a fixed depth, with the time
// per position, the total time, the node count and the speed.

// Runs the benchmark and sets the quit flag. main_thread: search on this
// thread with thread 0 only (-pbench); otherwise through the search master
// with all threads, as in play (-bench); then `poll` (input handling, may be
// null) runs while the search master works.
void RunBenchmark(bool main_thread, void (*poll)());

inline constexpr int BENCH_POSITIONS = 20;
extern const char* const bench_fens[BENCH_POSITIONS];
