#pragma once
// Training data: 40-byte records and compact games from files and folders,
// checked, filtered and split into a training part and a held-out
// validation part. Whole games are held out, so no position of a held-out
// game trains (the loss on the held-out part is not flattered by
// neighbouring positions of the same game).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/game_records.h"
#include "tools/training_data.h"

struct DataOptions {
  int max_score = 3000;          // records with |ce| beyond are left out
  int validation_permille = 10;  // share of games held out
  int threads = 1;
  int64_t limit = -1;            // stop after this many records (-1: all)
  // Every kept record's search score is multiplied by this before training
  // (after the score filter). Self-play results fit logistic(score / 145)
  // better than the trainer's score / 166.67; 1.15 makes the score part of
  // the target agree with the results.
  double score_factor = 1.0;
  RecordFilter filter;           // which positions of a game become records
};

struct Dataset {
  std::vector<TrainingRecord> train, validation;
  int64_t read = 0;       // records read (after the game filter)
  int64_t malformed = 0;  // records that do not unpack to a sound position
  int64_t filtered = 0;   // records left out by the score filter
  int64_t games = 0;      // games read (in record files: the games their piece counts show)
  int64_t bad_games = 0;  // games that did not decode (the rest of their file is skipped)
  std::vector<std::string> warnings;  // one line per file that could not be read to its end
};

// Files named by paths: a folder stands for every "*.bin" and "*.games"
// file in it (sorted by name), a file for itself. Missing paths are
// reported in error.
bool expand_data_paths(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error);

bool load_dataset(const std::vector<std::string>& paths, const DataOptions& opt, Dataset& out, std::string& error);

// Held-out games are chosen by their content (the bytes of the game, or the
// first record of a game in a record file), so the split stays the same
// when data is added and does not depend on the file a game sits in.
bool is_validation_game(const uint8_t* bytes, size_t n, int permille);

// Where the games of a record file begin: a record starts a new game when
// it has more pieces than the one before (material never grows within a
// game). Self-play writes games whole, so this finds nearly every start.
std::vector<size_t> record_game_starts(const std::vector<TrainingRecord>& recs);

// The game result as a probability for the side to move: 1, 0.5, 0 for the
// scores 1919, 0, -1919 (other scores through the logistic).
float result_probability(int result);
// Training target: lambda * result + (1 - lambda) * logistic(ce / 166.67).
float record_target(const TrainingRecord& rec, float lambda);
