#pragma once
// The tuner's data set: training records read from files and folders (the
// training positions of game files, whole 40-byte records of record
// files), a seeded sample of them, the split into a training and a
// held-out part, and the sparse linear form of each quiet position (not in
// check, quiescence score equal to the static score, decided by the plain
// hand-crafted score).
//
// A piece-square entry enters the score linearly: each position adds it to
// the middle-game and end-game sums with a count (white's pieces minus
// black's, in their own frames), so each sample keeps its counts for the
// tuned parameters and the sums of everything else. Scalar parameters, when
// tuned, get their counts from the evaluation itself by a finite difference
// (they enter through fractions and curves).
//
// Work over records and samples is shared out in blocks of TUNE_BLOCK and
// gathered per block in block order, so no result depends on the number of
// threads.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/thread.h"
#include "tools/training_data.h"
#include "training/tune_space.h"
#include "training/worker_pool.h"

// One count of a tuned parameter in a position, in 1/256.
struct TuneTerm {
  uint16_t param;
  int16_t count;
};
inline constexpr int TERM_ONE = 256;

struct TuneSample {
  uint32_t first_term;
  uint16_t term_count;
  float target;            // white's result: 1, 0.5, 0
  float phase;
  float sf_white, sf_black;  // scale factor when white / black is ahead
  float rest_mg, rest_eg;  // white minus black sums without the tuned terms
};

struct TuneSet {
  std::vector<TuneSample> samples;
  std::vector<TuneTerm> terms;
  std::vector<TrainingRecord> records;  // the position of each sample
};

struct TuneStats {
  int64_t read = 0, malformed = 0, in_check = 0, special = 0, noisy = 0, kept = 0;
};

// Reads the records of the given files and folders (a folder means its
// record and game files; games give their training positions under
// self-play's rules, a damaged game file the games before the damage). With
// limit >= 0, keeps a sample of at most that many, drawn from seed, in file
// order. False, with a message, when a file cannot be read.
bool read_tune_records(const std::vector<std::string>& paths, int64_t limit, uint64_t seed,
                       std::vector<TrainingRecord>& all);

// Holds out about validation_permille per mille of the records, in runs of
// consecutive ones: the records of one game stand together in a file, so a
// game lands on one side and the held-out error is not flattered by
// near-copies of trained positions.
void split_tune_records(const std::vector<TrainingRecord>& all, int validation_permille,
                        std::vector<TrainingRecord>& train, std::vector<TrainingRecord>& validation);

// Reads the quiet positions of recs into set (in record order, whatever the
// thread count), with counts for the parameters of space and the sums of
// everything else at the current parameter values.
void build_tune_set(const std::vector<TrainingRecord>& recs, const TuneSpace& space, WorkerPool& pool,
                    TuneSet& set, TuneStats& stats);

// A new order of the given indices (Fisher-Yates on our own generator, so a
// seed gives the same order with every standard library).
void shuffle_order(std::vector<uint32_t>& order, uint64_t& state);

// Records or samples per unit of work.
inline constexpr size_t TUNE_BLOCK = 4096;

// A search-thread record per worker, outside the engine's thread table.
std::vector<std::unique_ptr<SearchThread>> tune_worker_threads(int n);

// Sets the thread's position to the record's; false when it is malformed.
bool load_tune_position(SearchThread& t, const TrainingRecord& rec);

// Runs job(worker, block, first, end) over [0, n) in TUNE_BLOCK-sized pieces.
template <typename Job>
void for_tune_blocks(WorkerPool& pool, size_t n, const Job& job) {
  std::atomic<size_t> next{0};
  size_t blocks = (n + TUNE_BLOCK - 1) / TUNE_BLOCK;
  pool.run([&](int worker) {
    for (size_t b; (b = next.fetch_add(1)) < blocks;)
      job(worker, b, b * TUNE_BLOCK, std::min(n, (b + 1) * TUNE_BLOCK));
  });
}
