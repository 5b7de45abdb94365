#pragma once
// Self-play data generation: games of the engine against itself at a fixed
// node count per move, from randomised openings, written as 40-byte training
// records. The parent process runs one worker process per core it is given
// (the engine's search state is global, so one game per process); each
// worker appends complete games to its own shard.
//
// Files in the output folder, per seed S and worker w:
//   shard-S-w.bin    the records, game after game
//   shard-S-w.state  the worker's resume point and counters (text)
//   progress.log     the parent's progress lines

#include <cstdint>
#include <string>
#include <vector>

#include "tools/training_data.h"

struct DatagenConfig {
  std::string out_dir;
  int workers = 1;
  uint64_t nodes = 5000;   // per move
  uint64_t seed = 1;
  int64_t games = -1;      // over all workers of this seed; -1: no limit
  std::string net;         // network file; empty: hand-crafted evaluation
  int hash_mb = 16;
  double progress_seconds = 30;
};

// How one game went.
struct GameSummary {
  int white_result;   // 1 white won, 0 draw, -1 black won
  int plies;          // from the start position, random plies included
  int openings_tried; // random openings drawn before one was balanced enough
  const char* ending;
};

// Plays one game with the session's engine (start_engine_session must have
// run) and appends its records to out. game_seed fixes the opening.
GameSummary play_training_game(uint64_t game_seed, uint64_t nodes, std::vector<TrainingRecord>& out);

// Seed of game number `game` of worker `worker` in a run with `seed`:
// distinct for distinct triples, so runs with other seeds or more workers
// never repeat a game.
uint64_t game_seed(uint64_t seed, int worker, int64_t game);

// Counters a worker keeps in its state file.
struct ShardState {
  int64_t next_game = 0;   // games completed by this worker
  int64_t bytes = 0;       // committed size of the shard
  int64_t positions = 0;
  int64_t white_wins = 0, draws = 0, black_wins = 0;
};

std::string shard_path(const std::string& dir, uint64_t seed, int worker);
std::string state_path(const std::string& dir, uint64_t seed, int worker);
// Missing or unreadable state reads as a fresh one.
ShardState read_shard_state(const std::string& path);
bool write_shard_state(const std::string& path, const ShardState& s);

// The parent: starts and watches the workers, prints progress. Returns the
// process exit status.
int run_datagen(const DatagenConfig& cfg);

// One worker: plays games until its quota (or forever when quota < 0), or
// until the parent process `parent_pid` is gone or a stop signal arrives.
int run_datagen_worker(const DatagenConfig& cfg, int worker, int64_t quota, int64_t parent_pid);
