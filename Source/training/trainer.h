#pragma once
// Training of the float model (model.h) on training records: Adam on the
// mean squared error between logistic(logit) and a blend of game result and
// search score, first-layer rows updated only where a batch used them, a
// validation loss per epoch and a checkpoint per epoch.

#include <cstdint>
#include <string>
#include <vector>

#include "training/dataset.h"
#include "training/model.h"

struct TrainConfig {
  std::vector<std::string> data;
  std::string out_dir;
  int epochs = 10;
  int threads = 1;
  float lambda = 0.5f;
  float lr = 0.001f;
  float lr_decay = 0.9f;
  int batch = 16384;
  int hidden = NN_DEFAULT_HIDDEN;
  int freeze_units = 0;  // the first N units keep their weights (TrainState::frozen)
  uint64_t seed = 1;
  int max_score = 3000;
  double score_factor = 1.0;  // search scores multiplied by this (see DataOptions)
  int validation_permille = 10;
  int64_t limit = -1;   // use at most this many records
  bool fresh = false;   // ignore an existing checkpoint in out_dir
  // A network file to start from instead of random weights (a run without
  // a checkpoint only); its width replaces `hidden`, unless `hidden` was
  // given and is wider: then the network is widened to it (widen_model).
  std::string init_network;
  bool quiet = false;   // no per-epoch progress lines inside an epoch
  // Which positions of game files train (opening plies, extra copies of
  // positions whose score later falls).
  RecordFilter filter;
  int keep = 0;         // epoch checkpoints kept besides latest.ckpt and best.ckpt
  double deadline = 0;  // stop (between batches) at this platform::now_seconds() time; 0: none
  // Switches given on the command line, so a resumed run can say which of
  // them the checkpoint overrides.
  std::vector<std::string> given;
};

// The model's mean loss and the mean absolute difference between its score
// and the records' search scores (centipawns) over recs.
struct Evaluation {
  double loss = 0;
  double score_error = 0;
};

class WorkerPool;
Evaluation evaluate_model(const Model& m, const std::vector<TrainingRecord>& recs, float lambda, WorkerPool& pool);

// One Adam step on the batch recs[order[0..n)]; returns the batch's mean
// loss. Exposed for tests.
class Trainer {
 public:
  Trainer(Model& model, TrainState& state, int threads);
  ~Trainer();
  double step(const std::vector<TrainingRecord>& recs, const uint32_t* order, int n, float lr);
  WorkerPool& pool();

 private:
  struct Impl;
  Impl* impl_;
};

// The whole run: load data, resume or start, train, checkpoint. Returns the
// exit status: 0 done, 1 failed, 3 stopped by a signal or the deadline (the
// last finished epoch is in the checkpoint; the same command continues).
int run_training(const TrainConfig& cfg);

// What the run ended with, for a caller that runs training itself.
struct TrainResult {
  int epochs = 0;
  double train_loss = 0, validation_loss = 0;
  int best_epoch = 0;
  double best_validation_loss = 0;
};
int run_training(const TrainConfig& cfg, TrainResult* result);

std::string checkpoint_path(const std::string& dir, int epoch);
std::string latest_checkpoint_path(const std::string& dir);
// The checkpoint of the epoch with the lowest validation loss so far.
std::string best_checkpoint_path(const std::string& dir);
