#pragma once
// Generations of networks without a person: each generation plays
// self-play games with the best network so far, trains a candidate on the
// newest generations' games (from the best network's weights or from
// scratch), exports it and plays a gate match against the best network at
// fixed nodes; a candidate that passes becomes the best.
//
// Everything lives in one folder, and every step can be killed at any
// moment and resumed by running the same command again:
//   DIR/loop.lock           held while a loop runs in DIR
//   DIR/loop.state          the best generation so far (written whole)
//   DIR/nets/gen-NNN.nn     the networks that became the best (gen-000: the start)
//   DIR/gen-NNN/data/       the generation's self-play shards (resumable datagen)
//   DIR/gen-NNN/ckpt/       its training checkpoints (resumable training)
//   DIR/gen-NNN/candidate.nn, gate.json, gate.pgn, gate.log, confirm.json,
//                           anchor.json
//   DIR/gen-NNN/*.done      steps that are complete
//   DIR/generations.tsv     one row per decided generation
//   DIR/generations.png     Elo by generation (when gnuplot is installed)

#include <cstdint>
#include <string>
#include <vector>

struct LoopConfig {
  std::string dir;
  double hours = 0;          // time budget; 0: no limit
  int max_generations = 0;   // stop after this many decided generations in this run; 0: no limit
  int workers = 1;           // self-play workers, training threads and gate games at a time
  std::string start_net = "embedded";  // the first best network

  // Self-play.
  uint64_t nodes = 5000;
  int64_t positions = 0;     // training positions per generation
  uint64_t seed = 1000;      // generation g plays with seed + g
  int hash_mb = 16;
  int opening_score = 300;   // self-play openings (DatagenConfig)
  int random_plies = 8;

  // Training.
  bool from_scratch = false; // else from the best network's weights
  int generations_kept = 3;  // train on the newest K generations' data
  std::vector<std::string> extra_data;  // trained on in every generation (a data bank)
  // Fine-tuning a trained network wants a small rate: at 3e-4 every run's
  // held-out loss rose after its first epoch, at 5e-5 it fell for several.
  int epochs = 5;
  float lambda = 0.1f, lr = 0.00005f, lr_decay = 0.85f;
  int hidden = 1536;         // width of a network trained from scratch
  int batch = 16384;
  int min_ply = 16;
  int hard_copies = 1;
  int td_moves = 0;          // look-ahead labels (RecordFilter)
  float td_weight = 0.5f;
  // Export the last epoch instead of the one with the lowest held-out loss.
  // With look-ahead labels the held-out loss stays flat while the network
  // still gains, and the lowest one falls on an early epoch.
  bool export_last = false;

  // Gate.
  std::string engine;        // the engine binary; default: orvex beside this program
  std::string match_script;  // the match runner's match.js
  std::string openings;      // default: the runner's openings.epd
  std::string node = "node";
  uint64_t gate_nodes = 20000;
  // A time control for the gate, confirmation and anchor matches instead of
  // fixed nodes ("10+0.1", "40/60+0.5"): fixed nodes cannot see what a
  // network costs in speed, which decides between networks of different
  // widths. Empty: fixed nodes.
  std::string gate_tc;
  int gate_games = 1000;     // the SPRT's limit, or the fixed count
  bool gate_sprt = true;
  double elo0 = 0, elo1 = 10;
  // A candidate that passes its gate plays this many more games on other
  // openings before it becomes the best (0: none): one draw of openings
  // can be lucky by 30 Elo at 2000 games.
  int confirm_games = 0;
  int anchor_games = 200;    // a new best against the first network; 0: none

  // Several machines: self-play and matches run through GNU parallel on the
  // machines of this sshlogin file (Scripts/train/hosts_*.sh); the gate is
  // then a fixed count of games shared out among them.
  std::string hosts;
  std::string scripts;       // the folder of those scripts
  std::string train_binary;  // this program, copied to the other machines
};

// Runs generations until the time budget, the generation limit or a stop
// signal. Returns 0 when it stopped as asked, 1 on a failure, 3 when a
// signal stopped it (the same command continues).
int run_loop(const LoopConfig& cfg);

// The match runner's JSON summary: W/D/L, pentanomial Elo and its error,
// and the SPRT's verdict ("H1", "H0", "continue" or "" without one). False
// when the text is not such a summary.
struct MatchSummary {
  int wins = 0, draws = 0, losses = 0, games = 0;
  double elo = 0, elo_error = 0, los = 0;
  std::string sprt;
};
bool parse_match_summary(const std::string& json, MatchSummary& out);

// One row of DIR/generations.tsv.
struct GenerationRow {
  int generation = 0;
  int64_t positions = 0;
  double train_loss = 0, validation_loss = 0;
  int wins = 0, draws = 0, losses = 0;
  double elo = 0, elo_error = 0;
  bool have_confirm = false;
  MatchSummary confirm;           // the confirmation on other openings, when one was played
  bool passed = false;            // the gate, and the confirmation when one was played
  int best_after = 0;            // the best generation once this one was decided
  bool have_anchor = false;
  double anchor_elo = 0, anchor_error = 0;  // the best network against the first one
};

// The columns, as written to the table.
std::string generation_row_text(const GenerationRow& row);
extern const char* const GENERATION_HEADER;

// A gate's verdict: the SPRT accepted H1, or (no SPRT verdict, or a fixed
// count) the games were played and the lower end of the 95% interval is
// above zero.
bool gate_passed(const MatchSummary& m, bool sprt);

// Whether a gate goes on to the confirmation on other openings: it passed,
// or it ran out of games undecided with the candidate ahead (no SPRT verdict
// against it). A small gain needs more games than one gate gives; the
// confirmation's games, weighed together with the gate's, decide it.
bool gate_worth_confirming(const MatchSummary& m, bool sprt);

// The verdict of a confirmation on other openings after a gate worth
// confirming: the candidate is ahead there too, and the two results together
// (weighted by the inverse of their variances) have the lower end of their
// 95% interval above zero.
bool confirm_passed(const MatchSummary& gate, const MatchSummary& confirm);

// A time control as the match runner takes it: [moves/]base[+inc], base as
// seconds or minutes:seconds. The text reaches the runner on other machines
// through a shell, so nothing else is let through.
bool valid_time_control(const std::string& tc);
