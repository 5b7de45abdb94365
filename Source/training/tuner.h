#pragma once
// Tuning of the hand-crafted evaluation: the run and the "tune" command of
// the training program. A run reads the data (tune_data.h), fits the scale
// K of the linear model (tune_model.h) to the start values, runs the passes
// with a check against the real evaluation every few of them, and writes
// the tuned parameter text and, if asked, the tables as source lines
// (tune_space.h). The same seed and data give the same result whatever the
// thread count.

#include <cstdint>
#include <string>
#include <vector>

class Args;

struct TuneConfig {
  std::vector<std::string> data;  // files or folders of training records
  std::string out;                // the tuned parameter text
  std::string cpp_out;            // the nine tables as source lines (optional)
  std::string start_params;       // parameter text to start from (default: built-in)
  std::vector<std::string> tables = {"PST_P2", "PST_CP", "PST_DP", "PST_N", "PST_B", "PST_R", "PST_Q"};
  std::vector<std::string> mirrored = {"PST_CP", "PST_DP"};  // files a-h tied to h-a
  bool scalars = false;           // also the scalar parameters
  int threads = 4;
  uint64_t seed = 1;
  int64_t limit = -1;             // at most this many records (a seeded sample)
  int passes = 30;
  int batch = 16384;
  double lr = 1.0;                // Adam step in centipawns
  double lr_decay = 0.9;          // per pass
  double reg = 0;                 // pull towards the start values, per cp^2
  int check_every = 5;            // passes between checks against the evaluation
  int validation_permille = 50;
  bool quiet_output = false;      // no progress lines (tests)
};

// The whole run: read, build, fit the scale, the passes with their checks,
// and the result written to cfg.out. Returns the exit status.
int run_tuning(const TuneConfig& cfg);

// The "tune" subcommand of the training program: reads the switches into a
// TuneConfig (unknown switches and bad values are refused with a message)
// and runs it.
int tune_command(const Args& args);
