#pragma once
// Self-play data generation: games of the engine against itself at a fixed
// node count per move, from randomised openings, written as compact games
// (tools/game_records.h). The parent process runs one worker process per
// core it is given (the engine's search state is global, so one game per
// process); each worker appends complete games to its own shard.
//
// Files in the output folder, per seed S and worker w:
//   shard-S-w.games        the games, one after another
//   shard-S-w.games.state  the worker's resume point and counters (text);
//                          its `bytes` is the committed size of the shard
//   datagen-S.pid          locked while a run of seed S is going on
//   progress.log           the parent's progress lines

#include <cstdint>
#include <string>
#include <vector>

#include "tools/game_records.h"
#include "tools/training_data.h"

struct DatagenConfig {
  std::string out_dir;
  int workers = 1;
  uint64_t nodes = 5000;   // per move
  uint64_t seed = 1;
  int64_t games = -1;      // over all workers of this seed; -1: no limit
  int64_t positions = -1;  // stop once the shards of this seed hold this many training positions; -1: no limit
  double deadline = 0;     // stop at this platform::now_seconds() time; 0: none
  std::string net;         // network file or "embedded"; empty: hand-crafted evaluation
  int hash_mb = 16;
  bool static_scores = false;  // keep each searched position's static score (nothing trains on it)
  int opening_score = 300;     // a random opening is played when its first search scores within +-this
  int random_plies = 8;        // the opening's random plies: this many or one more
  double progress_seconds = 30;
  bool quiet = false;      // progress only in progress.log
};

// How one game went.
struct GameSummary {
  int white_result;   // 1 white won, 0 draw, -1 black won
  int plies;          // from the start position, random plies included
  int openings_tried; // random openings drawn before one was balanced enough
  const char* ending;
};

// Plays one game with the session's engine (start_engine_session must have
// run). game_seed fixes the opening. The game record holds every ply from
// the start position: the random opening plies without scores, then each
// searched position with its score (and static score when asked).
GameSummary play_training_game(uint64_t game_seed, uint64_t nodes, bool static_scores, GameRecord& game,
                               int opening_score = 300, int random_plies = 8);

// The same game as training records under self-play's rules (appended).
GameSummary play_training_game(uint64_t game_seed, uint64_t nodes, std::vector<TrainingRecord>& out);

// Seed of game number `game` of worker `worker` in a run with `seed`:
// distinct for distinct triples, so runs with other seeds or more workers
// never repeat a game.
uint64_t game_seed(uint64_t seed, int worker, int64_t game);

// Counters a worker keeps in its state file.
struct ShardState {
  int64_t next_game = 0;   // games completed by this worker
  int64_t bytes = 0;       // committed size of the shard
  int64_t positions = 0;   // training positions (self-play's rules) in the shard
  int64_t white_wins = 0, draws = 0, black_wins = 0;
};

std::string shard_path(const std::string& dir, uint64_t seed, int worker);
std::string state_path(const std::string& dir, uint64_t seed, int worker);
// False when the file is missing or unreadable (s is then a fresh state).
bool read_shard_state(const std::string& path, ShardState& s);
// Missing or unreadable state reads as a fresh one.
ShardState read_shard_state(const std::string& path);
bool write_shard_state(const std::string& path, const ShardState& s);

// How a worker takes over a shard it finds: the state says how much of it
// is committed. A shard without a state is adopted whole when it is whole
// games only (its games counted); anything else is refused with a reason.
// On success the shard may be cut back to the state's size (the part an
// interrupted append left behind).
bool prepare_shard(const std::string& shard, const std::string& state_file, ShardState& state, std::string& why);

// The parent: starts and watches the workers, prints progress. Returns the
// process exit status (0 done, 1 failed, 3 stopped by a signal or the
// deadline before the target).
int run_datagen(const DatagenConfig& cfg);

// One worker: plays games until its quota (or forever when quota < 0), or
// until the parent process `parent_pid` is gone or a stop signal arrives.
int run_datagen_worker(const DatagenConfig& cfg, int worker, int64_t quota, int64_t parent_pid);

// Sums the state files of a seed's shards in a folder (workers 0..255).
ShardState sum_shard_states(const std::string& dir, uint64_t seed);
// Sums every game shard's state file in a folder, whatever its seed.
ShardState sum_folder_states(const std::string& dir);
