// orvex-train: the offline programs that make the engine's network.
//   datagen   self-play games written as compact games
//   pgn2bin   scored games (PGN) to training records
//   train     the float model of the network, trained on records
//   export    a trained checkpoint (or a network file) to a network file, with checks
//   average   the mean of several trained checkpoints, as a checkpoint
//   all       datagen, train and export in one run
//   loop      generations of networks: self-play, training, export, gate
//   convert   compact games to 40-byte records and back
//   info      what a training-data file or folder holds
//   relabel   games searched again deeper at chosen positions
//   tune      the hand-crafted evaluation's tables fitted to game results

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <thread>
#include <vector>

#include "training/args.h"
#include "training/convert.h"
#include "training/datagen.h"
#include "training/export.h"
#include "training/loop.h"
#include "training/pgn2bin.h"
#include "training/relabel.h"
#include "training/trainer.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/spawn_log.h"
#include "training/tuner.h"
#include "tools/tool_io.h"

// Printed to stderr, with exit status 1, when the command is absent or unknown. It is not the list
// of what is accepted: datagen-worker is left out, and so are some switches such as --progress.
// The list each command passes to check_switches decides that, so a new switch has to be added
// there as well as here.
static const char* const usage_text =
    "usage: orvex-train COMMAND [switches]\n"
    "  datagen --out DIR [--workers N] [--nodes N] [--seed S] [--games G] [--positions P]\n"
    "          [--net FILE|embedded | --hce] [--hash MB] [--static] [--opening-score CP] [--random-plies N]\n"
    "  pgn2bin --out FILE.bin|FILE.games [--pgn FILE]   (PGN from standard input without --pgn)\n"
    "  convert --in FILE --out FILE [--selfplay]        (.games <-> 40-byte records)\n"
    "  info    FILE_OR_DIR\n"
    "  relabel --in FILE.games --out FILE.games [--nodes N] [--net FILE|embedded | --hce] [--hash MB]\n"
    "          [--min-ply P] [--all-phases] [--games G]\n"
    "  train   --data DIR_OR_FILE [--data ...] --out CHECKPOINT_DIR [--epochs E] [--threads T]\n"
    "          [--lambda L] [--lr R] [--lr-decay D] [--batch B] [--hidden H] [--seed S]\n"
    "          [--max-score CP] [--validation PERMILLE] [--limit N] [--fresh] [--init FILE.nn]\n"
    "          [--keep N] [--min-ply P] [--hard-copies C] [--td-moves M] [--td-weight W] [--score-factor F]\n"
    "          [--freeze-units N]\n"
    "  export  --checkpoint FILE | --net FILE.nn --out FILE.nn [--data DIR_OR_FILE] [--check N] [--id ID]\n"
    "          [--output-scale F]\n"
    "  average --checkpoint FILE --checkpoint FILE [...] --out FILE.ckpt\n"
    "  all     --dir DIR [--workers N] [--nodes N] [--seed S] [--games G] [--net FILE | --hce]\n"
    "          [--epochs E] [--threads T] [--lambda L] [--hidden H]\n"
    "  loop    --dir DIR [--hours H] [--generations G] [--workers N] [--net FILE|embedded]\n"
    "          [--nodes N] [--positions P] [--seed S] [--opening-score CP] [--random-plies N]\n"
    "          [--data DIR_OR_FILE ...] [--keep-generations K]\n"
    "          [--scratch] [--epochs E] [--lambda L] [--lr R] [--lr-decay D] [--min-ply P]\n"
    "          [--hard-copies C] [--td-moves M] [--td-weight W] [--export-last] [--gate-nodes N | --gate-tc TC] [--gate-games G] [--gate-fixed] [--elo0 E] [--elo1 E]\n"
    "          [--confirm-games G] [--anchor-games G] [--engine ORVEX] [--match MATCH.JS] [--openings FILE] [--node NODE]\n"
    "          [--hosts SSHLOGINFILE] [--scripts DIR]\n"
    "  tune    --data DIR_OR_FILE [--data ...] --out PARAMS.txt [--cpp FILE] [--params FILE]\n"
    "          [--tables P2,CP,DP,N,B,R,Q] [--mirror CP,DP] [--scalars] [--threads T] [--seed S]\n"
    "          [--limit N] [--passes P] [--batch B] [--lr R] [--lr-decay D] [--reg X]\n"
    "          [--check-every N] [--validation PERMILLE]\n";

// All cores but three: the machine stays usable.
static int default_threads() {
  // hardware_concurrency may return 0 when the count is unknown; that case and machines with up to
  // four hardware threads get one thread. With 16 the result is 13.
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 4 ? n - 3 : 1;
}

// Self-play workers: all cores but two.
static int datagen_default_workers() {
  // An unknown count (0) gives one worker, as do one and two hardware threads; 16 gives 14.
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 2 ? n - 2 : 1;
}

// Refuses unknown switches and words that belong to no switch (only `info`
// takes one), so `--data a b` cannot quietly leave b out of a run.
static bool check_switches(const Args& args, const std::vector<std::string>& known, size_t words = 0) {
  // Every unknown switch and every stray word is printed before the function returns, so one run
  // shows all the mistakes in a command line. `words` is how many free words the command takes:
  // printing starts at that index, and fewer words than that is not an error here.
  std::vector<std::string> bad = args.unknown(known);
  for (const auto& name : bad) fprintf(stderr, "unknown switch --%s\n", name.c_str());
  const std::vector<std::string>& free = args.positional();
  for (size_t i = words; i < free.size(); ++i)
    fprintf(stderr, "unexpected word '%s' (each switch takes one value)\n", free[i].c_str());
  return bad.empty() && free.size() <= words;
}

// Shared by datagen, datagen-worker and all, so that the three read the same switches with the
// same defaults. It checks nothing itself, and where both --hce and --net are given it quietly
// takes --hce; a caller that wants to refuse the pair has to look at the switches.
static DatagenConfig datagen_config(const Args& args) {
  DatagenConfig cfg;
  cfg.out_dir = args.text("out", "");
  cfg.workers = static_cast<int>(args.integer("workers", datagen_default_workers()));
  cfg.nodes = static_cast<uint64_t>(args.integer("nodes", 5000));
  cfg.seed = static_cast<uint64_t>(args.integer("seed", 1));
  cfg.games = args.integer("games", -1);
  cfg.hash_mb = static_cast<int>(args.integer("hash", 16));
  cfg.positions = args.integer("positions", -1);
  cfg.net = args.has("hce") ? "" : args.text("net", "embedded");
  cfg.static_scores = args.has("static");
  cfg.opening_score = static_cast<int>(args.integer("opening-score", 300));
  cfg.random_plies = static_cast<int>(args.integer("random-plies", 8));
  cfg.progress_seconds = args.number("progress", 30);
  return cfg;
}

static int datagen_command(const Args& args) {
  if (!check_switches(args, {"out", "workers", "nodes", "seed", "games", "positions", "net", "hce", "hash", "progress",
                             "static", "opening-score", "random-plies"}))
    return 1;
  // Has to be asked of the switches themselves: once datagen_config has run, the network name is
  // empty and no trace of --net is left.
  if (args.has("hce") && args.has("net")) {
    fprintf(stderr, "datagen takes --net FILE or --hce, not both\n");
    return 1;
  }
  DatagenConfig cfg = datagen_config(args);
  if (cfg.out_dir.empty() || cfg.workers < 1 || cfg.workers > 256 || cfg.nodes < 1 || cfg.hash_mb < 1 ||
      cfg.opening_score < 0 || cfg.random_plies < 0 || cfg.random_plies > 40) {
    fprintf(stderr, "datagen needs --out DIR, 1..256 workers, at least 1 node, 1 MB of hash, --opening-score >= 0 "
                    "and --random-plies 0..40\n");
    return 1;
  }
  return run_datagen(cfg);
}

// One self-play worker: the switches of datagen plus --worker, --quota and --parent. A missing
// output folder or a negative worker number gives status 2, where the other commands return 1 for
// a bad command line. The switches are not run through check_switches, so a name it does not know
// is not reported.
static int datagen_worker_command(const Args& args) {
  DatagenConfig cfg = datagen_config(args);
  int worker = static_cast<int>(args.integer("worker", 0));
  if (cfg.out_dir.empty() || worker < 0) return 2;
  return run_datagen_worker(cfg, worker, args.integer("quota", -1), args.integer("parent", 0));
}

static int relabel_command(const Args& args) {
  if (!check_switches(args, {"in", "out", "nodes", "net", "hce", "hash", "min-ply", "all-phases", "games", "progress"}))
    return 1;
  if (args.has("hce") && args.has("net")) {
    fprintf(stderr, "relabel takes --net FILE or --hce, not both\n");
    return 1;
  }
  RelabelConfig cfg;
  cfg.in = args.text("in", "");
  cfg.out = args.text("out", "");
  cfg.nodes = static_cast<uint64_t>(args.integer("nodes", 40000));
  // The empty name selects the hand-crafted evaluation, while "embedded" is a name like any other;
  // run_relabel passes a null network to the session only for the empty one.
  cfg.net = args.has("hce") ? "" : args.text("net", "embedded");
  cfg.hash_mb = static_cast<int>(args.integer("hash", 16));
  cfg.min_ply = static_cast<int>(args.integer("min-ply", 16));
  // The switch is the reverse of the setting: without --all-phases only middlegame positions with
  // both queens on the board are searched again.
  cfg.queens_middlegame = !args.has("all-phases");
  cfg.games = args.integer("games", -1);
  cfg.progress_seconds = args.number("progress", 60);
  std::error_code ec;
  // Both names must be those of game files, since the relabelled games are written in the same
  // compact format as they are read. The check goes by is_game_file, before either file is opened.
  if (cfg.in.empty() || cfg.out.empty() || cfg.nodes < 1 || cfg.hash_mb < 1 || cfg.min_ply < 0 ||
      !is_game_file(cfg.in) || !is_game_file(cfg.out)) {
    fprintf(stderr, "relabel needs --in FILE.games and --out FILE.games, at least 1 node, 1 MB of hash and "
                    "--min-ply >= 0\n");
    return 1;
  }
  // Compares the files, not the spelling of their paths, so a link to the input is caught too.
  // With one file for both, run_relabel would count every input game as already kept and relabel
  // none. The error code is there so that an output that does not exist yet gives false instead of
  // an exception; its value is not needed.
  if (std::filesystem::equivalent(cfg.in, cfg.out, ec)) {
    fprintf(stderr, "relabel writes a new file: --out must not be --in\n");
    return 1;
  }
  return run_relabel(cfg);
}

// Shared by train and all. Most defaults are the ones already in TrainConfig, so changing them
// there changes both commands; the thread count, the limit and the filter settings get their
// defaults here. Ranges are left to valid_train_config, which callers run before training.
static TrainConfig train_config(const Args& args) {
  TrainConfig cfg;
  cfg.data = args.all("data");
  cfg.out_dir = args.text("out", "");
  cfg.epochs = static_cast<int>(args.integer("epochs", cfg.epochs));
  cfg.threads = static_cast<int>(args.integer("threads", default_threads()));
  cfg.lambda = static_cast<float>(args.number("lambda", cfg.lambda));
  cfg.lr = static_cast<float>(args.number("lr", cfg.lr));
  cfg.lr_decay = static_cast<float>(args.number("lr-decay", cfg.lr_decay));
  cfg.batch = static_cast<int>(args.integer("batch", cfg.batch));
  cfg.hidden = static_cast<int>(args.integer("hidden", cfg.hidden));
  cfg.seed = static_cast<uint64_t>(args.integer("seed", static_cast<int64_t>(cfg.seed)));
  cfg.max_score = static_cast<int>(args.integer("max-score", cfg.max_score));
  cfg.score_factor = args.number("score-factor", cfg.score_factor);
  cfg.validation_permille = static_cast<int>(args.integer("validation", cfg.validation_permille));
  cfg.limit = args.integer("limit", -1);
  cfg.fresh = args.has("fresh");
  cfg.init_network = args.text("init", "");
  cfg.keep = static_cast<int>(args.integer("keep", 0));
  cfg.freeze_units = static_cast<int>(args.integer("freeze-units", 0));
  cfg.filter.min_ply = static_cast<int>(args.integer("min-ply", 0));
  cfg.filter.hard_copies = static_cast<int>(args.integer("hard-copies", 1));
  cfg.filter.td_moves = static_cast<int>(args.integer("td-moves", 0));
  cfg.filter.td_weight = static_cast<float>(args.number("td-weight", 0.5));
  // Notes which of these switches were really typed. The values alone cannot tell this: --lr with
  // the default rate and no --lr at all leave the same number in the config. The names must match
  // the ones read above.
  for (const char* name : {"lambda", "lr", "lr-decay", "hidden", "seed", "init", "freeze-units"})
    if (args.has(name)) cfg.given.push_back(name);
  return cfg;
}

static bool valid_train_config(const TrainConfig& cfg) {
  if (cfg.data.empty() || cfg.out_dir.empty()) {
    fprintf(stderr, "train needs --data and --out\n");
    return false;
  }
  // The width must be a multiple of 32: 1536 is 48 * 32 and passes, 1000 leaves a remainder of 8
  // and does not. Zero epochs are allowed. The score factor is tested as "not inside the range"
  // because every comparison with NaN is false, so this form refuses NaN as well.
  if (cfg.hidden < 32 || cfg.hidden > 8192 || cfg.hidden % 32 != 0 || cfg.threads < 1 || cfg.threads > 256 ||
      cfg.batch < 1 || cfg.epochs < 0 || cfg.lambda < 0 || cfg.lambda > 1 || cfg.validation_permille < 0 ||
      cfg.validation_permille > 500 || cfg.keep < 0 || cfg.keep > 1000 || cfg.freeze_units < 0 || cfg.filter.min_ply < 0 ||
      cfg.filter.hard_copies < 1 || cfg.filter.hard_copies > 16 || cfg.filter.td_moves < 0 ||
      cfg.filter.td_weight < 0 || cfg.filter.td_weight > 1 || !(cfg.score_factor >= 0.5 && cfg.score_factor <= 2)) {
    fprintf(stderr, "train: --hidden must be a multiple of 32 in 32..8192, --lambda in 0..1, --validation 0..500, "
                    "--keep 0..1000, --hard-copies 1..16, --score-factor 0.5..2, --freeze-units 0 or more\n");
    return false;
  }
  return true;
}

static int train_command(const Args& args) {
  if (!check_switches(args, {"data", "out", "epochs", "threads", "lambda", "lr", "lr-decay", "batch", "hidden",
                             "seed", "max-score", "validation", "limit", "fresh", "init", "keep", "min-ply",
                             "hard-copies", "td-moves", "td-weight", "score-factor", "freeze-units"}))
    return 1;
  TrainConfig cfg = train_config(args);
  if (!valid_train_config(cfg)) return 1;
  platform::catch_stop_signals();
  return run_training(cfg);
}

static int export_command(const Args& args) {
  if (!check_switches(args, {"checkpoint", "net", "out", "data", "check", "id", "threads", "output-scale"})) return 1;
  ExportConfig cfg;
  cfg.checkpoint = args.text("checkpoint", "");
  cfg.net = args.text("net", "");
  cfg.out = args.text("out", "");
  cfg.data = args.all("data");
  cfg.check_positions = static_cast<int>(args.integer("check", cfg.check_positions));
  cfg.net_id = static_cast<int16_t>(args.integer("id", NN_DEFAULT_ID));
  cfg.threads = static_cast<int>(args.integer("threads", default_threads()));
  cfg.output_scale = args.number("output-scale", 1.0);
  // The two empty() results are equal both when neither source is given and when both are, so this
  // one comparison demands exactly one of --checkpoint and --net.
  if (cfg.checkpoint.empty() == cfg.net.empty() || cfg.out.empty()) {
    fprintf(stderr, "export needs --checkpoint or --net (one of them) and --out\n");
    return 1;
  }
  // Beyond a factor of 4 either way the weights leave the file's range or
  // fall off its grid; no calibration needs that.
  if (!(cfg.output_scale >= 0.25 && cfg.output_scale <= 4)) {
    fprintf(stderr, "--output-scale must be between 0.25 and 4\n");
    return 1;
  }
  return run_export(cfg);
}

// The weight-by-weight mean of trained checkpoints of one shape; the result
// is a checkpoint without optimiser moments, for export (or further
// training, which starts its moments afresh).
static int average_command(const Args& args) {
  if (!check_switches(args, {"checkpoint", "out"})) return 1;
  std::vector<std::string> inputs = args.all("checkpoint");
  std::string out = args.text("out", "");
  // One checkpoint would be its own mean, so at least two are asked for. This also means
  // average_models never sees an empty list below, and its only reason left to fail is a
  // difference in shape.
  if (inputs.size() < 2 || out.empty()) {
    fprintf(stderr, "average needs two or more --checkpoint FILE and --out FILE.ckpt\n");
    return 1;
  }
  // The mean never replaces one of its inputs (a run's latest checkpoint
  // would lose its place and its optimiser state).
  for (const std::string& in : inputs)
    if (same_file(in.c_str(), out.c_str())) {
      fprintf(stderr, "average: %s is one of the checkpoints averaged; name another file\n", out.c_str());
      return 1;
    }
  // All the models are in memory at once, each with its full first layer, so the memory needed
  // grows with the number of checkpoints. The optimiser state is read with each one but kept only
  // for the first.
  std::vector<Model> models(inputs.size());
  TrainState first;
  for (size_t i = 0; i < inputs.size(); ++i) {
    TrainState s;
    if (!load_checkpoint(inputs[i], models[i], s)) {
      fprintf(stderr, "cannot read checkpoint %s\n", inputs[i].c_str());
      return 1;
    }
    if (i == 0) first = s;
  }
  Model mean;
  if (!average_models(models, mean)) {
    fprintf(stderr, "the checkpoints differ in shape (hidden units %d in %s)\n", models[0].hidden, inputs[0].c_str());
    return 1;
  }
  // The first run's settings; no Adam moments and no step count, so that a
  // run resumed from the mean corrects its fresh moments as a new run does.
  TrainState state;
  // The epoch is kept because the learning rate is lr * decay^epoch: with a rate of 0.001, a decay
  // of 0.9 and 10 epochs done, training goes on at about 0.00035 instead of jumping back to 0.001.
  // The fields not copied stay at their defaults: step 0, empty moments and no frozen units.
  state.epoch = first.epoch;
  state.seed = first.seed;
  state.lambda = first.lambda;
  state.lr = first.lr;
  state.lr_decay = first.lr_decay;
  if (!save_checkpoint(out, mean, state)) {
    fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  printf("wrote %s: the mean of %zu checkpoints, %d hidden units\n", out.c_str(), inputs.size(), mean.hidden);
  return 0;
}

static int pgn2bin_command(const Args& args) {
  if (!check_switches(args, {"pgn", "out"})) return 1;
  std::string out = args.text("out", "");
  if (out.empty()) {
    fprintf(stderr, "pgn2bin needs --out FILE\n");
    return 1;
  }
  // Without --pgn the name is "-", which run_pgn2bin reads as standard input. The output has no
  // such default because its name also chooses the format: a *.games name gives compact games,
  // others give training records.
  return run_pgn2bin(args.text("pgn", "-"), out);
}

// Data generation, training and export with one folder for everything:
// DIR/data (shards), DIR/checkpoints, DIR/network.nn.
static int all_command(const Args& args) {
  if (!check_switches(args, {"dir", "workers", "nodes", "seed", "games", "net", "hce", "hash", "epochs", "threads",
                             "lambda", "hidden", "lr", "batch"}))
    return 1;
  std::string dir = args.text("dir", "");
  if (dir.empty()) {
    fprintf(stderr, "all needs --dir DIR\n");
    return 1;
  }
  DatagenConfig gen = datagen_config(args);
  // The folders are set after datagen_config and train_config have run, because `all` takes
  // neither --out nor --data and both configs come back without them.
  gen.out_dir = dir + "/data";
  // Replaces the default of datagen_config, which leaves one core fewer free: on 16 hardware
  // threads this gives 13 workers, not 14. A number given with --workers stands.
  if (!args.has("workers")) gen.workers = default_threads();
  // datagen_config leaves the count at -1 when --games is absent; here the self-play stage gets a
  // fixed length, so that training can follow it.
  if (!args.has("games")) gen.games = 20000;
  int status = run_datagen(gen);
  if (status != 0) return status;

  TrainConfig cfg = train_config(args);
  cfg.data = {gen.out_dir};
  cfg.out_dir = dir + "/checkpoints";
  if (!valid_train_config(cfg)) return 1;
  status = run_training(cfg);
  if (status != 0) return status;

  ExportConfig ex;
  // Exports the checkpoint that training left as its latest in the folder, and hands the export
  // the same self-play data that the network was trained on.
  ex.checkpoint = latest_checkpoint_path(cfg.out_dir);
  ex.out = dir + "/network.nn";
  ex.data = cfg.data;
  ex.threads = cfg.threads;
  return run_export(ex);
}

static int convert_command(const Args& args) {
  if (!check_switches(args, {"in", "out", "selfplay"})) return 1;
  std::string in = args.text("in", ""), out = args.text("out", "");
  if (in.empty() || out.empty()) {
    fprintf(stderr, "convert needs --in FILE and --out FILE\n");
    return 1;
  }
  return run_convert(in, out, args.has("selfplay"));
}

static int info_command(const Args& args) {
  // check_switches lets through at most one word, and the second test refuses none at all;
  // together they ask for exactly one.
  if (!check_switches(args, {}, 1) || args.positional().size() != 1) {
    fprintf(stderr, "info needs one file or folder\n");
    return 1;
  }
  return run_data_info(args.positional()[0]);
}

// Where the match runner lives: the source tree this program was built
// from, unless --match names another.
#ifndef ORVEX_SOURCE_DIR
#define ORVEX_SOURCE_DIR "."
#endif

// The folder of the running program, without a final slash, for callers that append "/name". It
// falls back to "." when the path is unknown or has no slash. A program directly under the root
// gives an empty string, and appending "/orvex" to that still names the right file.
static std::string program_dir() {
  char exe[4096];
  if (!platform::executable_path(exe, sizeof(exe))) return ".";
  std::string p = exe;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Reads the switches in an order that matters, since several defaults depend on values read
// earlier: positions on the workers, the training settings on --scratch, the openings on the match
// script and the confirmation games on the gate games. After the range check it installs the match
// runner's package if needed, then hands over to run_loop.
static int loop_command(const Args& args) {
  if (!check_switches(args, {"dir", "hours", "generations", "workers", "net", "nodes", "positions", "seed", "hash",
                             "scratch", "keep-generations", "data", "epochs", "lambda", "lr", "lr-decay", "hidden",
                             "batch", "min-ply", "hard-copies", "td-moves", "td-weight", "export-last", "engine", "match", "openings", "node", "gate-nodes", "gate-tc",
                             "gate-games", "gate-fixed", "elo0", "elo1", "confirm-games", "anchor-games", "hosts", "scripts", "opening-score",
                             "random-plies"}))
    return 1;
  LoopConfig cfg;
  cfg.dir = args.text("dir", "");
  if (cfg.dir.empty()) {
    fprintf(stderr, "loop needs --dir DIR\n");
    return 1;
  }
  cfg.hours = args.number("hours", 0);
  cfg.max_generations = static_cast<int>(args.integer("generations", 0));
  cfg.workers = static_cast<int>(args.integer("workers", datagen_default_workers()));
  cfg.start_net = args.text("net", "embedded");
  cfg.nodes = static_cast<uint64_t>(args.integer("nodes", 5000));
  // The default grows with the number of workers, so that each has about the same share to play:
  // 14 workers give 11,200,000 positions. The workers must therefore be read first.
  cfg.positions = args.integer("positions", 800000LL * cfg.workers);
  cfg.seed = static_cast<uint64_t>(args.integer("seed", 1000));
  cfg.hash_mb = static_cast<int>(args.integer("hash", 16));
  cfg.opening_score = static_cast<int>(args.integer("opening-score", 300));
  cfg.random_plies = static_cast<int>(args.integer("random-plies", 8));
  cfg.from_scratch = args.has("scratch");
  cfg.generations_kept = static_cast<int>(args.integer("keep-generations", 3));
  cfg.extra_data = args.all("data");
  // A network trained from scratch gets defaults of its own here and for the two rates below: 12
  // epochs, starting at 0.001 and multiplied by 0.85 after each, so the twelfth runs at about
  // 0.00017. A switch on the command line overrides them in either case.
  cfg.epochs = static_cast<int>(args.integer("epochs", cfg.from_scratch ? 12 : cfg.epochs));
  cfg.lambda = static_cast<float>(args.number("lambda", cfg.lambda));
  cfg.lr = static_cast<float>(args.number("lr", cfg.from_scratch ? 0.001 : cfg.lr));
  cfg.lr_decay = static_cast<float>(args.number("lr-decay", cfg.from_scratch ? 0.85 : cfg.lr_decay));
  cfg.hidden = static_cast<int>(args.integer("hidden", cfg.hidden));
  cfg.batch = static_cast<int>(args.integer("batch", cfg.batch));
  cfg.min_ply = static_cast<int>(args.integer("min-ply", cfg.min_ply));
  cfg.hard_copies = static_cast<int>(args.integer("hard-copies", cfg.hard_copies));
  cfg.td_moves = static_cast<int>(args.integer("td-moves", cfg.td_moves));
  cfg.td_weight = static_cast<float>(args.number("td-weight", cfg.td_weight));
  cfg.export_last = args.has("export-last");
  cfg.engine = args.text("engine", program_dir() + "/orvex");
  cfg.match_script = args.text("match", std::string(ORVEX_SOURCE_DIR) + "/Scripts/match/match.js");
  std::string match_dir = std::filesystem::path(cfg.match_script).parent_path().string();
  // A bare "match.js" has no parent path. Without the dot the names built below would begin with a
  // slash, and "/openings.epd" would be looked for in the root folder instead of the current one.
  if (match_dir.empty()) match_dir.push_back('.');
  cfg.openings = args.text("openings", match_dir + "/openings.epd");
  cfg.node = args.text("node", "node");
  cfg.gate_nodes = static_cast<uint64_t>(args.integer("gate-nodes", 20000));
  cfg.gate_tc = args.text("gate-tc", "");
  if (!cfg.gate_tc.empty() && !valid_time_control(cfg.gate_tc)) {
    fprintf(stderr, "loop: --gate-tc wants [moves/]base[+inc], such as 10+0.1 (not %s)\n", cfg.gate_tc.c_str());
    return 1;
  }
  // Asks whether --gate-nodes was typed, not what its value is: gate_nodes already holds its
  // default of 20000 at this point, so the number could not show a conflict.
  if (!cfg.gate_tc.empty() && args.has("gate-nodes")) {
    fprintf(stderr, "loop: give --gate-nodes or --gate-tc, not both\n");
    return 1;
  }
  cfg.gate_games = static_cast<int>(args.integer("gate-games", 1000));
  // The gate is a sequential probability ratio test unless --gate-fixed is given; elo0 and elo1
  // are the two strength differences it decides between, 0 and 10 Elo by default.
  cfg.gate_sprt = !args.has("gate-fixed");
  cfg.elo0 = args.number("elo0", 0);
  cfg.elo1 = args.number("elo1", 10);
  // Follows --gate-games when not given, so a longer gate also gets a longer confirmation. Zero is
  // accepted by the check below, but a single game is not.
  cfg.confirm_games = static_cast<int>(args.integer("confirm-games", cfg.gate_games));
  cfg.anchor_games = static_cast<int>(args.integer("anchor-games", 200));
  cfg.hosts = args.text("hosts", "");
  cfg.scripts = args.text("scripts", std::string(ORVEX_SOURCE_DIR) + "/Scripts/train");
  {
    char exe[4096];
    // The full path of this very program, for the loop's config. If the system cannot tell it,
    // train_binary keeps the value that LoopConfig gave it.
    if (platform::executable_path(exe, sizeof(exe))) cfg.train_binary = exe;
  }
  // Checked before the installation below, so that a mistyped number is reported before npm starts
  // or anything is written.
  if (cfg.workers < 1 || cfg.workers > 256 || cfg.positions < 1 || cfg.nodes < 1 || cfg.epochs < 1 ||
      cfg.gate_games < 2 || cfg.gate_nodes < 1 || cfg.generations_kept < 1 || cfg.lambda < 0 || cfg.lambda > 1 ||
      cfg.hard_copies < 1 || cfg.hard_copies > 16 || cfg.min_ply < 0 || cfg.anchor_games < 0 ||
      cfg.confirm_games < 0 || cfg.confirm_games == 1 || cfg.hours < 0) {
    fprintf(stderr, "loop: a switch is out of range (see the usage)\n");
    return 1;
  }
  // The match runner's one package, installed on first use.
  std::error_code ec;
  // Installs only when chess.js is absent and a lock file is there, as npm ci refuses to run
  // without one. With neither present the step is skipped and the loop goes on. The error code
  // makes both tests answer false instead of throwing when a path cannot be examined.
  if (!std::filesystem::exists(match_dir + "/node_modules/chess.js", ec) &&
      std::filesystem::exists(match_dir + "/package-lock.json", ec)) {
    printf("installing the match runner's package (npm ci in %s)\n", match_dir.c_str());
    // The installation can take a while, and standard output is buffered when it goes to a file or
    // a pipe; the flush shows the message before the wait.
    fflush(stdout);
    const char* npm_argv[] = {"npm", "ci", "--silent", "--prefix", match_dir.c_str(), nullptr};
    // Beside the loop's folder, not in it: --dir runs/a logs to runs/a.npm.log.
    std::string npm_log = cfg.dir + ".npm.log";
    int64_t pid = platform::spawn_logged("npm", npm_argv, npm_log.c_str());
    // Starts as a failure, so that a process that could not be started (no positive pid) skips the
    // wait and still ends in the error message. Otherwise the loop looks every 100 ms until the
    // child has finished and its exit code is known.
    int code = 1;
    if (pid > 0)
      while (!platform::child_finished(pid, &code)) platform::sleep_ms(100);
    if (code != 0) {
      fprintf(stderr, "loop: npm ci in %s failed (see %s)\n", match_dir.c_str(), npm_log.c_str());
      return 1;
    }
    // Removed only after a successful installation; on failure the message above points to the
    // log, which has to stay.
    std::filesystem::remove(npm_log, ec);
  }
  return run_loop(cfg);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(usage_text, stderr);
    return 1;
  }
  const char* command = argv[1];
  // Parsing starts at index 2, behind the program name and the command, so the command itself is
  // never taken for a stray word by check_switches.
  Args args(argc, argv, 2);
  if (!strcmp(command, "datagen")) return datagen_command(args);
  // Dispatched like the other commands although the usage text does not name it.
  if (!strcmp(command, "datagen-worker")) return datagen_worker_command(args);
  if (!strcmp(command, "train")) return train_command(args);
  if (!strcmp(command, "export")) return export_command(args);
  if (!strcmp(command, "average")) return average_command(args);
  if (!strcmp(command, "pgn2bin")) return pgn2bin_command(args);
  if (!strcmp(command, "all")) return all_command(args);
  if (!strcmp(command, "tune")) return tune_command(args);
  if (!strcmp(command, "convert")) return convert_command(args);
  if (!strcmp(command, "loop")) return loop_command(args);
  if (!strcmp(command, "info")) return info_command(args);
  if (!strcmp(command, "relabel")) return relabel_command(args);
  // Reached only when no command matched; the commands above return their own status, which
  // becomes the exit status of the program.
  fputs(usage_text, stderr);
  return 1;
}
