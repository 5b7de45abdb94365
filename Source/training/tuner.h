#pragma once
// Tuning of the hand-crafted evaluation: the chosen parameters are fitted to
// game results. The error is the mean squared difference between
// the result (1, 0.5, 0) and the logistic 1 / (1 + e^(-K * score / 166.67))
// of the evaluation, over quiet positions (not in check, quiescence score
// equal to the static score), with the scale K fitted first.
//
// A piece-square entry enters the score linearly: each position adds it to
// the middle-game and end-game sums with a count (white's pieces minus
// black's, in their own frames), and the tapered score is phase * mg +
// (1 - phase) * eg, times the drawishness factor. Each position therefore
// keeps its sparse counts and the sums of everything else; the passes run
// on that linear model, and the real evaluation checks it now and then.
// Scalar parameters, when tuned, get their counts from the evaluation itself
// by a finite difference (they enter through fractions and curves).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/training_data.h"

class Args;
class WorkerPool;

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

// Which parameter records move, tied how, within what range.
struct TuneSpace {
  std::vector<int> param_of;               // per record of eval_params: tuned parameter or -1
  std::vector<std::vector<int>> records;   // per tuned parameter: the records it writes
  std::vector<int> low, high;              // per tuned parameter: range of both halves
  int size() const { return static_cast<int>(records.size()); }
};

// Builds the space from table names ("PST_N" or "N") and the mirrored
// subset. Pawn tables keep ranks 1 and 8 at 0, the king table files a-d.
// The seven open tables range over -83..100, PST_P1 and PST_K over -99..100,
// scalars over -2000..2000 (mtl_imbalance, which no term reads, stays).
bool make_tune_space(const std::vector<std::string>& tables, const std::vector<std::string>& mirrored,
                     bool scalars, TuneSpace& space, std::string& error);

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

// Reads the quiet positions of recs into set (in record order, whatever the
// thread count), with counts for the parameters of space and the sums of
// everything else at the current parameter values.
void build_tune_set(const std::vector<TrainingRecord>& recs, const TuneSpace& space, WorkerPool& pool,
                    TuneSet& set, TuneStats& stats);

// White's score of a sample under weights mg[p], eg[p], with the
// evaluation's own rounding (packed read-back, taper, scale factor, bound);
// equal to the evaluation when the weights are whole numbers.
int model_score(const TuneSet& set, size_t i, const double* mg, const double* eg);

// Mean squared error of the model over a set at scale k.
double model_error(const TuneSet& set, const double* mg, const double* eg, double k, WorkerPool& pool);

// The scale that minimises the error of the given whole-number weights.
double fit_scale(const TuneSet& set, const double* mg, const double* eg, WorkerPool& pool);

// The weights of the current parameter values (mirrored entries averaged).
void current_weights(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg);

// Stores whole-number weights into the parameter set through the
// parameter text loader.
void apply_weights(const TuneSpace& space, const std::vector<double>& mg, const std::vector<double>& eg);

// Real evaluation of every sample at the current parameter values: the
// error at scale k, and how many samples the model scores differently.
struct EvalCheck {
  double error = 0;
  int64_t mismatches = 0;
};
EvalCheck check_against_evaluation(const TuneSet& set, const double* mg, const double* eg, double k,
                                   WorkerPool& pool);

// The parameter text of the current values, in the built-in text's format
// ("start", one line per scalar, one per table, the spare slots).
std::string format_param_text();
// The nine tables as they are written in the engine's source: one quoted
// line per rank, rank 1 first, with a rank comment.
std::string format_table_source();

// The whole run: read, build, fit the scale, the passes with their checks,
// and the result written to cfg.out. Returns the exit status.
int run_tuning(const TuneConfig& cfg);

// The "tune" subcommand of the training program: reads the switches into a
// TuneConfig (unknown switches and bad values are refused with a message)
// and runs it.
int tune_command(const Args& args);
