/*
 * Carries a tuning job from command-line switches to written files. tune_command fills a
 * TuneConfig, and run_tuning works through a fixed order: engine session, start parameters, tuned
 * space, data split, sample sets, scale fit, passes, result. Weights live twice: as doubles in mg
 * and eg, which the linear model uses, and as whole numbers in the global eval_params, from which
 * the output is formatted. apply_weights carries the first into the second, so it has to run
 * before each check against the evaluation and before the output is written.
 */
#include "training/tuner.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "eval/params.h"
#include "platform/clock.h"
#include "search/params.h"
#include "training/args.h"
#include "training/engine_session.h"
#include "training/tune_data.h"
#include "training/tune_model.h"
#include "training/tune_space.h"
#include "training/worker_pool.h"

namespace {

// std::round takes halves away from zero, as std::lround does in apply_weights, so the model sees
// the same whole numbers that are stored: 11.5 becomes 12 and -2.5 becomes -3.
std::vector<double> rounded(const std::vector<double>& w) {
  std::vector<double> out(w.size());
  for (size_t i = 0; i < w.size(); i++) out[i] = std::round(w[i]);
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered data may only fail to be written at that point.
  return fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::string& text) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

void print_stats(const char* label, const TuneStats& s) {
  printf("%s: %" PRId64 " records, %" PRId64 " malformed, %" PRId64 " in check, %" PRId64
         " decided by endgame rules, %" PRId64 " not quiet, %" PRId64 " kept\n",
         label, s.read, s.malformed, s.in_check, s.special, s.noisy, s.kept);
}

// Empty items are dropped: in "N,,B" the second round finds end equal to start and pushes nothing.
// The last item sets start to size() + 1, which ends the loop.
std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

int run_tuning(const TuneConfig& cfg) {
  const double started = platform::now_seconds();
  if (!start_engine_session(16, nullptr)) return 1;
  refresh_search_parameters();
  if (!cfg.start_params.empty()) {
    std::string text;
    if (!read_file(cfg.start_params, text)) {
      fprintf(stderr, "cannot read %s\n", cfg.start_params.c_str());
      return 1;
    }
    // Has to happen before current_weights, which takes the start weights from eval_params.
    load_eval_params_text(text.c_str());
  }
  TuneSpace space;
  std::string error;
  if (!make_tune_space(cfg.tables, cfg.mirrored, cfg.scalars, space, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::vector<TrainingRecord> all;
  if (!read_tune_records(cfg.data, cfg.limit, cfg.seed, all)) return 1;
  std::vector<TrainingRecord> train_recs, validation_recs;
  split_tune_records(all, cfg.validation_permille, train_recs, validation_recs);
  // Swapping with an empty temporary releases the memory here; clear() would keep the capacity.
  std::vector<TrainingRecord>().swap(all);

  WorkerPool pool(cfg.threads);
  TuneSet train, validation;
  TuneStats train_stats, validation_stats;
  build_tune_set(train_recs, space, pool, train, train_stats);
  build_tune_set(validation_recs, space, pool, validation, validation_stats);
  std::vector<TrainingRecord>().swap(train_recs);
  std::vector<TrainingRecord>().swap(validation_recs);
  if (!cfg.quiet_output) {
    print_stats("training", train_stats);
    print_stats("validation", validation_stats);
    printf("%d parameters, %zu counts over %zu positions (%.1f s)\n", space.size(), train.terms.size(),
           train.samples.size(), platform::now_seconds() - started);
  }
  if (train.samples.empty()) {
    fprintf(stderr, "no quiet positions to tune on\n");
    return 1;
  }

  // Start from the current values, as whole numbers (mirrored entries
  // averaged), and fit the scale to them.
  std::vector<double> mg, eg;
  current_weights(space, mg, eg);
  mg = rounded(mg);
  eg = rounded(eg);
  // Stores the rounded weights so that the evaluation and the model are compared on equal numbers.
  // K is fitted once, to these weights, and then stays fixed, so the errors of later passes can be
  // compared with the start.
  apply_weights(space, mg, eg);
  const double k = fit_scale(train, mg.data(), eg.data(), pool);
  EvalCheck start = check_against_evaluation(train, mg.data(), eg.data(), k, pool);
  double start_validation = model_error(validation, mg.data(), eg.data(), k, pool);
  if (!cfg.quiet_output) {
    printf("scale K = %.4f; start: training %.7f, validation %.7f (evaluation %.7f, model differs on %" PRId64
           " positions)\n",
           k, model_error(train, mg.data(), eg.data(), k, pool), start_validation, start.error, start.mismatches);
    fflush(stdout);
  }

  TuneOptimizer opt(space, mg, eg, cfg.reg);
  std::vector<uint32_t> order(train.samples.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
  uint64_t state = cfg.seed;
  double lr = cfg.lr;
  for (int pass = 1; pass <= cfg.passes; pass++) {
    shuffle_order(order, state);
    opt.pass(train, order, cfg.batch, lr, k, pool);
    if (!cfg.quiet_output) {
      printf("pass %3d  lr %.4f  training %.7f  validation %.7f  %.1f s\n", pass, lr,
             model_error(train, mg.data(), eg.data(), k, pool), model_error(validation, mg.data(), eg.data(), k, pool),
             platform::now_seconds() - started);
      fflush(stdout);
    }
    // Works on rounded copies so that the fractional progress in mg and eg is kept. With 30 passes
    // and check_every 5 it runs after passes 5, 10, 15, 20 and 25; pass 30 is left to the final
    // check. The > 0 test also keeps the modulo from dividing by zero.
    if (!cfg.quiet_output && cfg.check_every > 0 && pass % cfg.check_every == 0 && pass < cfg.passes) {
      std::vector<double> rm = rounded(mg), re = rounded(eg);
      apply_weights(space, rm, re);
      EvalCheck c = check_against_evaluation(train, rm.data(), re.data(), k, pool);
      printf("check after pass %d: whole-number weights, evaluation %.7f, model %.7f, model differs on %" PRId64
             " positions\n",
             pass, c.error, model_error(train, rm.data(), re.data(), k, pool), c.mismatches);
      fflush(stdout);
    }
    // Pass n runs at lr * lr_decay^(n-1): 1.0, 0.9, 0.81 and so on with the defaults.
    lr *= cfg.lr_decay;
  }

  mg = rounded(mg);
  eg = rounded(eg);
  // Both output formatters read eval_params, so the final weights go there first, replacing those
  // left by the last interim check. With zero passes this stores the rounded start values again.
  apply_weights(space, mg, eg);
  EvalCheck final_train = check_against_evaluation(train, mg.data(), eg.data(), k, pool);
  EvalCheck final_validation = check_against_evaluation(validation, mg.data(), eg.data(), k, pool);
  if (!cfg.quiet_output)
    printf("result: training %.7f (start %.7f), validation %.7f (start %.7f); model differs on %" PRId64
           " positions; %.1f s\n",
           final_train.error, start.error, final_validation.error, start_validation,
           final_train.mismatches + final_validation.mismatches, platform::now_seconds() - started);

  if (!cfg.out.empty() && !write_file(cfg.out, format_param_text())) {
    fprintf(stderr, "cannot write %s\n", cfg.out.c_str());
    return 1;
  }
  if (!cfg.cpp_out.empty() && !write_file(cfg.cpp_out, format_table_source())) {
    fprintf(stderr, "cannot write %s\n", cfg.cpp_out.c_str());
    return 1;
  }
  return 0;
}

int tune_command(const Args& args) {
  // A new switch has to be listed here as well as read below, or it is refused. The unknown names
  // are all reported before giving up.
  std::vector<std::string> bad =
      args.unknown({"data", "out", "cpp", "params", "tables", "mirror", "scalars", "threads", "seed", "limit",
                    "passes", "batch", "lr", "lr-decay", "reg", "check-every", "validation"});
  for (const auto& name : bad) fprintf(stderr, "unknown switch --%s\n", name.c_str());
  if (!bad.empty()) return 1;
  TuneConfig cfg;
  cfg.data = args.all("data");
  cfg.out = args.text("out", "");
  cfg.cpp_out = args.text("cpp", "");
  cfg.start_params = args.text("params", "");
  // Without the switch the default list stays; with it the list is replaced, not extended. A value
  // with no names, such as ",", leaves no tables, which together with --scalars tunes the scalars
  // alone.
  if (args.has("tables")) cfg.tables = comma_list(args.text("tables", ""));
  if (args.has("mirror")) cfg.mirrored = comma_list(args.text("mirror", ""));
  cfg.scalars = args.has("scalars");
  cfg.threads = static_cast<int>(args.integer("threads", cfg.threads));
  cfg.seed = static_cast<uint64_t>(args.integer("seed", static_cast<int64_t>(cfg.seed)));
  cfg.limit = args.integer("limit", -1);
  cfg.passes = static_cast<int>(args.integer("passes", cfg.passes));
  cfg.batch = static_cast<int>(args.integer("batch", cfg.batch));
  cfg.lr = args.number("lr", cfg.lr);
  cfg.lr_decay = args.number("lr-decay", cfg.lr_decay);
  cfg.reg = args.number("reg", cfg.reg);
  cfg.check_every = static_cast<int>(args.integer("check-every", cfg.check_every));
  cfg.validation_permille = static_cast<int>(args.integer("validation", cfg.validation_permille));
  // The output path is required here, although run_tuning accepts an empty one and then writes no
  // parameter text.
  if (cfg.data.empty() || cfg.out.empty()) {
    fprintf(stderr, "tune needs --data and --out\n");
    return 1;
  }
  if (cfg.threads < 1 || cfg.threads > 256 || cfg.passes < 0 || cfg.batch < 1 || cfg.lr < 0 || cfg.reg < 0 ||
      cfg.validation_permille < 0 || cfg.validation_permille > 500) {
    fprintf(stderr,
            "tune: --threads 1..256, --passes, --lr and --reg not negative, --batch at least 1, --validation "
            "0..500\n");
    return 1;
  }
  return run_tuning(cfg);
}
