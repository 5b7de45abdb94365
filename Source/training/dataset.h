#pragma once
// Training data: 40-byte records from files and folders, checked, filtered
// and split into a training part and a held-out validation part.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/training_data.h"

struct DataOptions {
  int max_score = 3000;          // records with |ce| beyond are left out
  int validation_permille = 10;  // share of positions held out
  int threads = 1;
  int64_t limit = -1;            // stop reading after this many records (-1: all)
};

struct Dataset {
  std::vector<TrainingRecord> train, validation;
  int64_t read = 0;       // records read
  int64_t malformed = 0;  // records that do not unpack to a sound position
  int64_t filtered = 0;   // records left out by the score filter
};

// Files named by paths: a folder stands for every "*.bin" file in it
// (sorted by name), a file for itself. Missing paths are reported in error.
bool expand_data_paths(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error);

bool load_dataset(const std::vector<std::string>& paths, const DataOptions& opt, Dataset& out, std::string& error);

// Held-out positions are chosen by the record's content, so the split stays
// the same when data is added, and a position repeated in several games
// lands on one side only.
bool is_validation_record(const TrainingRecord& rec, int permille);

// The game result as a probability for the side to move: 1, 0.5, 0 for the
// scores 1919, 0, -1919 (other scores through the logistic).
float result_probability(int result);
// Training target: lambda * result + (1 - lambda) * logistic(ce / 166.67).
float record_target(const TrainingRecord& rec, float lambda);
