// orvex-train: the offline programs that make the engine's network.
//   datagen   self-play games written as training records
//   pgn2bin   scored games (PGN) to training records
//   train     the float model of the network, trained on records
//   export    a trained checkpoint to a network file, with checks
//   all       datagen, train and export in one run
//   tune      the hand-crafted evaluation's tables fitted to game results

#include <cstdio>
#include <cstring>
#include <string>

#include <thread>

#include "training/args.h"
#include "training/datagen.h"
#include "training/export.h"
#include "training/pgn2bin.h"
#include "training/trainer.h"
#include "training/tuner.h"

static const char* const usage_text =
    "usage: orvex-train COMMAND [switches]\n"
    "  datagen --out DIR [--workers N] [--nodes N] [--seed S] [--games G] [--net FILE | --hce] [--hash MB]\n"
    "  pgn2bin --out FILE [--pgn FILE]     (PGN from standard input without --pgn)\n"
    "  train   --data DIR_OR_FILE [--data ...] --out CHECKPOINT_DIR [--epochs E] [--threads T]\n"
    "          [--lambda L] [--lr R] [--lr-decay D] [--batch B] [--hidden H] [--seed S]\n"
    "          [--max-score CP] [--validation PERMILLE] [--limit N] [--fresh]\n"
    "          [--init FILE.nn]\n"
    "  export  --checkpoint FILE --out FILE.nn [--data DIR_OR_FILE] [--check N] [--id ID]\n"
    "  all     --dir DIR [--workers N] [--nodes N] [--seed S] [--games G] [--net FILE | --hce]\n"
    "          [--epochs E] [--threads T] [--lambda L] [--hidden H]\n"
    "  tune    --data DIR_OR_FILE [--data ...] --out PARAMS.txt [--cpp FILE] [--params FILE]\n"
    "          [--tables P2,CP,DP,N,B,R,Q] [--mirror CP,DP] [--scalars] [--threads T] [--seed S]\n"
    "          [--limit N] [--passes P] [--batch B] [--lr R] [--lr-decay D] [--reg X]\n"
    "          [--check-every N] [--validation PERMILLE]\n";

// All cores but three: the machine stays usable.
static int default_threads() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 4 ? n - 3 : 1;
}

static bool check_switches(const Args& args, const std::vector<std::string>& known) {
  std::vector<std::string> bad = args.unknown(known);
  for (const auto& name : bad) fprintf(stderr, "unknown switch --%s\n", name.c_str());
  return bad.empty();
}

static DatagenConfig datagen_config(const Args& args) {
  DatagenConfig cfg;
  cfg.out_dir = args.text("out", "");
  cfg.workers = static_cast<int>(args.integer("workers", 1));
  cfg.nodes = static_cast<uint64_t>(args.integer("nodes", 5000));
  cfg.seed = static_cast<uint64_t>(args.integer("seed", 1));
  cfg.games = args.integer("games", -1);
  cfg.hash_mb = static_cast<int>(args.integer("hash", 16));
  if (!args.has("hce")) cfg.net = args.text("net", "");
  cfg.progress_seconds = args.number("progress", 30);
  return cfg;
}

static int datagen_command(const Args& args) {
  if (!check_switches(args, {"out", "workers", "nodes", "seed", "games", "net", "hce", "hash", "progress"})) return 1;
  DatagenConfig cfg = datagen_config(args);
  if (cfg.out_dir.empty() || cfg.workers < 1 || cfg.workers > 256 || cfg.nodes < 1 || cfg.hash_mb < 1) {
    fprintf(stderr, "datagen needs --out DIR, 1..256 workers, at least 1 node and 1 MB of hash\n");
    return 1;
  }
  return run_datagen(cfg);
}

static int datagen_worker_command(const Args& args) {
  DatagenConfig cfg = datagen_config(args);
  int worker = static_cast<int>(args.integer("worker", 0));
  if (cfg.out_dir.empty() || worker < 0) return 2;
  return run_datagen_worker(cfg, worker, args.integer("quota", -1), args.integer("parent", 0));
}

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
  cfg.validation_permille = static_cast<int>(args.integer("validation", cfg.validation_permille));
  cfg.limit = args.integer("limit", -1);
  cfg.fresh = args.has("fresh");
  cfg.init_network = args.text("init", "");
  return cfg;
}

static bool valid_train_config(const TrainConfig& cfg) {
  if (cfg.data.empty() || cfg.out_dir.empty()) {
    fprintf(stderr, "train needs --data and --out\n");
    return false;
  }
  if (cfg.hidden < 32 || cfg.hidden > 8192 || cfg.hidden % 32 != 0 || cfg.threads < 1 || cfg.threads > 256 ||
      cfg.batch < 1 || cfg.epochs < 0 || cfg.lambda < 0 || cfg.lambda > 1 || cfg.validation_permille < 0 ||
      cfg.validation_permille > 500) {
    fprintf(stderr, "train: --hidden must be a multiple of 32 in 32..8192, --lambda in 0..1, --validation 0..500\n");
    return false;
  }
  return true;
}

static int train_command(const Args& args) {
  if (!check_switches(args, {"data", "out", "epochs", "threads", "lambda", "lr", "lr-decay", "batch", "hidden",
                             "seed", "max-score", "validation", "limit", "fresh", "init"}))
    return 1;
  TrainConfig cfg = train_config(args);
  if (!valid_train_config(cfg)) return 1;
  return run_training(cfg);
}

static int export_command(const Args& args) {
  if (!check_switches(args, {"checkpoint", "out", "data", "check", "id", "threads"})) return 1;
  ExportConfig cfg;
  cfg.checkpoint = args.text("checkpoint", "");
  cfg.out = args.text("out", "");
  cfg.data = args.all("data");
  cfg.check_positions = static_cast<int>(args.integer("check", cfg.check_positions));
  cfg.net_id = static_cast<int16_t>(args.integer("id", NN_DEFAULT_ID));
  cfg.threads = static_cast<int>(args.integer("threads", default_threads()));
  if (cfg.checkpoint.empty() || cfg.out.empty()) {
    fprintf(stderr, "export needs --checkpoint and --out\n");
    return 1;
  }
  return run_export(cfg);
}

static int pgn2bin_command(const Args& args) {
  if (!check_switches(args, {"pgn", "out"})) return 1;
  std::string out = args.text("out", "");
  if (out.empty()) {
    fprintf(stderr, "pgn2bin needs --out FILE\n");
    return 1;
  }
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
  gen.out_dir = dir + "/data";
  if (!args.has("workers")) gen.workers = default_threads();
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
  ex.checkpoint = latest_checkpoint_path(cfg.out_dir);
  ex.out = dir + "/network.nn";
  ex.data = cfg.data;
  ex.threads = cfg.threads;
  return run_export(ex);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(usage_text, stderr);
    return 1;
  }
  const char* command = argv[1];
  Args args(argc, argv, 2);
  if (!strcmp(command, "datagen")) return datagen_command(args);
  if (!strcmp(command, "datagen-worker")) return datagen_worker_command(args);
  if (!strcmp(command, "train")) return train_command(args);
  if (!strcmp(command, "export")) return export_command(args);
  if (!strcmp(command, "pgn2bin")) return pgn2bin_command(args);
  if (!strcmp(command, "all")) return all_command(args);
  if (!strcmp(command, "tune")) return tune_command(args);
  fputs(usage_text, stderr);
  return 1;
}
