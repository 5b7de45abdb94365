/*
 * Trains a small neural network on scored positions with mini-batch Adam, and measures it on
 * held-out records. A run loads the data, resumes the latest checkpoint or sets up a model, then
 * goes through the remaining epochs: shuffle, step over the batches, evaluate, save. In a step,
 * worker threads first gather gradients for slices of the batch into private buffers, then merge
 * those buffers and update the weights by rows. The model and training state belong to the caller
 * and are changed in place, so a checkpoint saved between steps captures the current weights and
 * moments.
 */
#include "training/trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "board/tables.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "training/export.h"
#include "training/worker_pool.h"

namespace fs = std::filesystem;

static constexpr float ADAM_BETA1 = 0.9f;
static constexpr float ADAM_BETA2 = 0.999f;
static constexpr float ADAM_EPS = 1e-8f;

static inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Splits the records into one contiguous slice per worker and sums loss and error per slice, so
// the workers share no counter. The means divide by the full record count, which includes records
// that record_inputs turned down. An empty list skips the division and so avoids dividing by zero.
Evaluation evaluate_model(const Model& m, const std::vector<TrainingRecord>& recs, float lambda, WorkerPool& pool) {
  int threads = pool.size();
  std::vector<double> loss(threads, 0), error(threads, 0);
  pool.run([&](int t) {
    std::vector<float> acc(m.hidden);
    size_t begin = recs.size() * t / threads, end = recs.size() * (t + 1) / threads;
    NetInputs in;
    for (size_t i = begin; i < end; ++i) {
      if (!record_inputs(recs[i], in)) continue;
      float logit = model_logit(m, in, acc.data());
      // The loss is the squared gap between a probability and the record's target; the error below
      // compares raw scores, with the logit scaled up by NN_SCORE_SCALE to the units of ce.
      float d = sigmoid(logit) - record_target(recs[i], lambda);
      loss[t] += d * d;
      error[t] += std::fabs(NN_SCORE_SCALE * logit - recs[i].ce);
    }
  });
  Evaluation e;
  for (int t = 0; t < threads; ++t) {
    e.loss += loss[t];
    e.score_error += error[t];
  }
  if (!recs.empty()) {
    e.loss /= static_cast<double>(recs.size());
    e.score_error /= static_cast<double>(recs.size());
  }
  return e;
}

// Per-thread gradient sums of one batch.
struct ThreadGrad {
  std::vector<float> w1, w2;
  // One byte per row rather than a packed bit: the update phase has different threads clear
  // neighbouring entries of the same array, which would race if they shared a word of bits.
  std::vector<uint8_t> touched;  // rows of w1 (then the rows of w2) with a gradient
  double b1 = 0;
  double loss = 0;
  // Scratch space for one record: the unit sums before clamping, and the gradient arriving at each
  // unit.
  std::vector<float> acc, dacc;
};

// Holds references to the model and state, so both must outlive the trainer.
struct Trainer::Impl {
  Model& model;
  TrainState& state;
  // Must stay declared before grads, because the constructor sizes grads from pool.size() and
  // members are initialised in declaration order.
  WorkerPool pool;
  std::vector<ThreadGrad> grads;

  Impl(Model& m, TrainState& s, int threads) : model(m), state(s), pool(threads), grads(pool.size()) {
    size_t n1 = m.w1.size(), n2 = m.w2.size();
    for (ThreadGrad& g : grads) {
      g.w1.assign(n1, 0.0f);
      g.w2.assign(n2, 0.0f);
      g.touched.assign(NN_INPUTS + NN_OUTPUT_ROWS, 0);
      g.acc.assign(m.hidden, 0.0f);
      g.dacc.assign(m.hidden, 0.0f);
    }
    // Moments whose sizes fit the model are kept, which lets a resumed run go on with its Adam
    // averages. If either size differs, both sets and the bias moments restart at zero.
    if (s.m_w1.size() != n1 || s.m_w2.size() != n2) {
      s.m_w1.assign(n1, 0.0f);
      s.v_w1.assign(n1, 0.0f);
      s.m_w2.assign(n2, 0.0f);
      s.v_w2.assign(n2, 0.0f);
      s.m_b1 = s.v_b1 = 0;
    }
  }

  // Runs one record forward and back, and adds its gradients to this thread's buffers. A record
  // without usable inputs adds neither loss nor gradient. The model is read but not written here,
  // so the workers can run this at the same time.
  void backward(ThreadGrad& g, const TrainingRecord& rec, float inv_batch) {
    NetInputs in;
    if (!record_inputs(rec, in)) return;
    const int h = model.hidden;
    float* acc = g.acc.data();
    float* dacc = g.dacc.data();
    // The single bias is the starting value of every unit; the weight rows of the active inputs
    // are then added on top.
    for (int j = 0; j < h; ++j) acc[j] = model.bias1;
    for (int i = 0; i < in.count; ++i) {
      const float* row = &model.w1[static_cast<size_t>(in.index[i]) * h];
      for (int j = 0; j < h; ++j) acc[j] += row[j];
    }
    const float* out = &model.w2[static_cast<size_t>(in.bucket) * h];
    float logit = 0;
    // The forward pass covers frozen units too, since they still shape the prediction. acc keeps
    // the unclamped sums, which the backward loop needs to tell whether a unit is saturated.
    for (int j = 0; j < h; ++j) {
      float a = acc[j] > NN_ACC_HIGH ? NN_ACC_HIGH : acc[j] < NN_ACC_LOW ? NN_ACC_LOW : acc[j];
      logit += leaky(a) * out[j];
    }
    float p = sigmoid(logit);
    float d = p - record_target(rec, state.lambda);
    g.loss += d * d;
    // Derivative of the squared error through the sigmoid, scaled so that the batch sums to a
    // mean. With p = 0.75 and a target of 0.5, d is 0.25 and the factor before scaling is 2 * 0.25
    // * 0.75 * 0.25 = 0.09375.
    float grad = 2 * d * p * (1 - p) * inv_batch;

    // Frozen units take no step, so their gradients are not gathered.
    const int from = state.frozen;
    float* gout = &g.w2[static_cast<size_t>(in.bucket) * h];
    g.touched[NN_INPUTS + in.bucket] = 1;
    double bias = 0;
    for (int j = from; j < h; ++j) {
      float x = acc[j];
      float a = x > NN_ACC_HIGH ? NN_ACC_HIGH : x < NN_ACC_LOW ? NN_ACC_LOW : x;
      gout[j] += grad * leaky(a);
      // No gradient through a saturated unit.
      float slope = (x > NN_ACC_HIGH || x < NN_ACC_LOW) ? 0.0f : x < 0 ? 1.0f / 32 : 1.0f;
      dacc[j] = grad * out[j] * slope;
      // The bias feeds every unit with weight one, so its gradient is the sum of the unit
      // gradients.
      bias += dacc[j];
    }
    g.b1 += bias;
    // The inputs are on or off, so each active row receives the same unit gradients unscaled.
    // Marking the row is what makes the update phase look at it.
    for (int i = 0; i < in.count; ++i) {
      float* row = &g.w1[static_cast<size_t>(in.index[i]) * h];
      g.touched[in.index[i]] = 1;
      for (int j = from; j < h; ++j) row[j] += dacc[j];
    }
  }

  // Sum the threads' gradients of one row into the first thread's buffer
  // position, clear them, and take the Adam step on the row.
  void update_row(float* w, float* m, float* v, std::vector<float> ThreadGrad::*which, size_t offset, float lr_t) {
    const int h = model.hidden, from = state.frozen;
    float* sum = &(grads[0].*which)[offset];
    for (size_t t = 1; t < grads.size(); ++t) {
      float* other = &(grads[t].*which)[offset];
      for (int j = from; j < h; ++j) {
        sum[j] += other[j];
        other[j] = 0;
      }
    }
    for (int j = from; j < h; ++j) {
      float gj = sum[j];
      sum[j] = 0;
      m[j] = ADAM_BETA1 * m[j] + (1 - ADAM_BETA1) * gj;
      v[j] = ADAM_BETA2 * v[j] + (1 - ADAM_BETA2) * gj * gj;
      // lr_t already contains the bias correction, so m and v are used raw. The epsilon keeps a
      // unit with zero gradient history from dividing by zero.
      float x = w[j] - lr_t * m[j] / (std::sqrt(v[j]) + ADAM_EPS);
      // Keeps weights within plus or minus NN_WEIGHT_LIMIT after every step.
      w[j] = x > NN_WEIGHT_LIMIT ? NN_WEIGHT_LIMIT : x < -NN_WEIGHT_LIMIT ? -NN_WEIGHT_LIMIT : x;
    }
  }

  // Takes one Adam step on the n records that order points to and returns their mean loss,
  // measured before the weights move. n must be positive. The two pool runs must stay separate:
  // the second reads and clears every thread's buffers, so all gradients have to be in first.
  double step(const std::vector<TrainingRecord>& recs, const uint32_t* order, int n, float lr) {
    const int threads = pool.size();
    const float inv_batch = 1.0f / static_cast<float>(n);
    pool.run([&](int t) {
      ThreadGrad& g = grads[t];
      g.loss = 0;
      g.b1 = 0;
      // Neighbouring slices share their boundary, so no record is lost or doubled: 10 records on 4
      // threads give 0-2, 2-5, 5-7 and 7-10. The 64-bit product avoids overflow for large n.
      int begin = static_cast<int>(static_cast<int64_t>(n) * t / threads);
      int end = static_cast<int>(static_cast<int64_t>(n) * (t + 1) / threads);
      for (int i = begin; i < end; ++i) backward(g, recs[order[i]], inv_batch);
    });

    // Counted before use, because a step of zero would make the correction below divide by zero.
    state.step++;
    // Offsets the zero start of the moments. At step 1 the factor is sqrt(0.001) / 0.1, about
    // 0.316, while m / sqrt(v) is about 3.16 in size, so the first move is about lr.
    const float lr_t = lr * std::sqrt(1 - std::pow(ADAM_BETA2, static_cast<float>(state.step))) /
                       (1 - std::pow(ADAM_BETA1, static_cast<float>(state.step)));
    const int rows = NN_INPUTS + NN_OUTPUT_ROWS;
    const int h = model.hidden;
    // Work is now divided by rows instead of records, so each row has one owner and needs no lock.
    pool.run([&](int t) {
      int begin = rows * t / threads, end = rows * (t + 1) / threads;
      for (int r = begin; r < end; ++r) {
        bool used = false;
        for (ThreadGrad& g : grads) {
          // The loop runs through all threads even once a use is found, since every flag must be
          // cleared for the next batch.
          used = used || g.touched[r];
          g.touched[r] = 0;
        }
        // Rows without a gradient are left entirely alone: their moments do not decay and their
        // weights do not drift on old momentum. This keeps a step cheap when few inputs occur in a
        // batch.
        if (!used) continue;
        if (r < NN_INPUTS) {
          size_t off = static_cast<size_t>(r) * h;
          update_row(&model.w1[off], &state.m_w1[off], &state.v_w1[off], &ThreadGrad::w1, off, lr_t);
        } else {
          size_t off = static_cast<size_t>(r - NN_INPUTS) * h;
          update_row(&model.w2[off], &state.m_w2[off], &state.v_w2[off], &ThreadGrad::w2, off, lr_t);
        }
      }
    });

    double gb = 0, loss = 0;
    for (ThreadGrad& g : grads) {
      gb += g.b1;
      loss += g.loss;
    }
    if (state.frozen > 0) return loss / n;  // the bias moves every unit, the frozen ones too
    float gbf = static_cast<float>(gb);
    state.m_b1 = ADAM_BETA1 * state.m_b1 + (1 - ADAM_BETA1) * gbf;
    state.v_b1 = ADAM_BETA2 * state.v_b1 + (1 - ADAM_BETA2) * gbf * gbf;
    float b = model.bias1 - lr_t * state.m_b1 / (std::sqrt(state.v_b1) + ADAM_EPS);
    model.bias1 = std::clamp(b, -NN_WEIGHT_LIMIT, NN_WEIGHT_LIMIT);
    return loss / n;
  }
};

Trainer::Trainer(Model& model, TrainState& state, int threads) : impl_(new Impl(model, state, threads)) {}
Trainer::~Trainer() { delete impl_; }
double Trainer::step(const std::vector<TrainingRecord>& recs, const uint32_t* order, int n, float lr) {
  return impl_->step(recs, order, n, lr);
}
// Lends out the trainer's workers so that evaluation between steps needs no second set of threads.
WorkerPool& Trainer::pool() { return impl_->pool; }

std::string checkpoint_path(const std::string& dir, int epoch) {
  char name[32];
  // Pads to three digits, so epoch 7 becomes epoch-007.ckpt; larger numbers simply grow, and the
  // buffer has room for any int.
  snprintf(name, sizeof(name), "/epoch-%03d.ckpt", epoch);
  return dir + name;
}

std::string latest_checkpoint_path(const std::string& dir) { return dir + "/latest.ckpt"; }
std::string best_checkpoint_path(const std::string& dir) { return dir + "/best.ckpt"; }

// best.txt beside the checkpoints: "epoch E loss L" of best.ckpt.
static bool read_best(const std::string& dir, int& epoch, double& loss) {
  FILE* f = fopen((dir + "/best.txt").c_str(), "r");
  if (!f) return false;
  bool ok = fscanf(f, "epoch %d loss %lf", &epoch, &loss) == 2;
  fclose(f);
  return ok;
}

static bool write_best(const std::string& dir, int epoch, double loss) {
  // Written under a temporary name and then renamed, so an interrupted write does not leave a
  // half-written best.txt.
  std::string path = dir + "/best.txt", tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = fprintf(f, "epoch %d loss %.9f\n", epoch, loss) > 0;
  // The close comes first in the expression so that it happens even after a failed print; its
  // result counts because buffered data may fail to reach the disk until then.
  ok = fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) fs::remove(tmp, ec);
  return ok && !ec;
}

// Tells an option that was set explicitly from one that holds its default; names carry no leading
// dashes.
static bool given(const TrainConfig& cfg, const char* name) {
  return std::find(cfg.given.begin(), cfg.given.end(), name) != cfg.given.end();
}

// A resumed run trains on with the checkpoint's settings; say where the
// command line asked for something else. A different width cannot resume.
static bool report_resume_differences(const TrainConfig& cfg, const Model& model, const TrainState& state) {
  if (given(cfg, "hidden") && cfg.hidden != model.hidden) {
    fprintf(stderr, "the checkpoint has %d units, not the --hidden %d asked for: start over with --fresh (or another --out)\n",
            model.hidden, cfg.hidden);
    return false;
  }
  auto differs = [&](const char* name, double asked, double used) {
    // The tolerance is 1e-7 up to magnitude 1 and relative beyond that, so rounding between number
    // types is not reported as a difference.
    if (given(cfg, name) && std::fabs(asked - used) > 1e-7 * std::max(1.0, std::fabs(used)))
      printf("--%s %g differs from the checkpoint's %g: using %g (--fresh starts over with the new value)\n", name,
             asked, used, used);
  };
  differs("lambda", cfg.lambda, state.lambda);
  differs("lr", cfg.lr, state.lr);
  differs("lr-decay", cfg.lr_decay, state.lr_decay);
  differs("seed", static_cast<double>(cfg.seed), static_cast<double>(state.seed));
  differs("freeze-units", cfg.freeze_units, state.frozen);
  if (given(cfg, "init")) printf("--init %s is not used: the run resumes from its checkpoint\n", cfg.init_network.c_str());
  return true;
}

int run_training(const TrainConfig& cfg) { return run_training(cfg, nullptr); }

int run_training(const TrainConfig& cfg, TrainResult* result) {
  init_tables();
  std::error_code ec;
  fs::create_directories(cfg.out_dir, ec);
  // The directory check decides, not the error code, so a directory that already exists is fine.
  if (!fs::is_directory(cfg.out_dir)) {
    fprintf(stderr, "cannot create %s\n", cfg.out_dir.c_str());
    return 1;
  }

  double t0 = platform::now_seconds();
  DataOptions dopt;
  dopt.max_score = cfg.max_score;
  dopt.score_factor = cfg.score_factor;
  dopt.validation_permille = cfg.validation_permille;
  dopt.threads = cfg.threads;
  dopt.limit = cfg.limit;
  dopt.filter = cfg.filter;
  Dataset data;
  std::string error;
  if (!load_dataset(cfg.data, dopt, data, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const std::string& w : data.warnings) fprintf(stderr, "warning: %s\n", w.c_str());
  // The shuffled order stores 32-bit indices, so the training set is cut to what they can address.
  if (data.train.size() > 0xFFFFFFFFull) data.train.resize(0xFFFFFFFFull);
  printf("data: %lld records read (%lld games), %lld malformed, %lld beyond %d cp; %zu for training, "
         "%zu held out by game (%.1f s)\n",
         static_cast<long long>(data.read), static_cast<long long>(data.games), static_cast<long long>(data.malformed),
         static_cast<long long>(data.filtered), cfg.max_score, data.train.size(), data.validation.size(),
         platform::now_seconds() - t0);
  if (cfg.score_factor != 1.0) printf("search scores multiplied by %g before they become targets\n", cfg.score_factor);

  Model model;
  TrainState state;
  std::string latest = latest_checkpoint_path(cfg.out_dir);
  if (!cfg.fresh && fs::exists(latest, ec)) {
    if (!load_checkpoint(latest, model, state)) {
      fprintf(stderr, "cannot read checkpoint %s (use --fresh to start over)\n", latest.c_str());
      return 1;
    }
    printf("resuming from %s after epoch %d\n", latest.c_str(), state.epoch);
    if (!report_resume_differences(cfg, model, state)) return 1;
  } else {
    if (!cfg.init_network.empty()) {
      std::string why;
      if (!model_from_network_file(cfg.init_network, model, why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
      }
      printf("starting from the weights of %s (%d units)\n", cfg.init_network.c_str(), model.hidden);
      // Without an explicit width, the network keeps the width of its file.
      if (given(cfg, "hidden") && cfg.hidden != model.hidden) {
        if (!widen_model(model, cfg.hidden, cfg.seed)) {
          fprintf(stderr, "--hidden %d is narrower than the %d units of %s: a network can be widened, not cut "
                  "(orvex -prune_nn keeps its most useful units)\n", cfg.hidden, model.hidden, cfg.init_network.c_str());
          return 1;
        }
        printf("widened to %d units: the new ones start without output weights, so the network scores as before\n",
               model.hidden);
      }
    } else {
      init_model(model, cfg.hidden, cfg.seed);
    }
    // From here on training reads these settings from the state and not from cfg, which is why a
    // resumed run keeps its original values.
    state.seed = cfg.seed;
    state.lambda = cfg.lambda;
    state.lr = cfg.lr;
    state.lr_decay = cfg.lr_decay;
    if (cfg.freeze_units > model.hidden) {
      fprintf(stderr, "--freeze-units %d is more than the network's %d units\n", cfg.freeze_units, model.hidden);
      return 1;
    }
    state.frozen = cfg.freeze_units;
    if (state.frozen > 0) printf("the first %d units and the bias are frozen\n", state.frozen);
    // A new run must not be measured against the best loss of an earlier run in the same
    // directory.
    fs::remove(cfg.out_dir + "/best.txt", ec);
  }
  printf("model: %d inputs, %d units, %d buckets; lambda %.2f, lr %g decay %.3f per epoch, batch %d, %d threads\n",
         NN_INPUTS, model.hidden, NN_BUCKETS, state.lambda, state.lr, state.lr_decay, cfg.batch, cfg.threads);

  // For comparison: the loss of the records' own static scores (the
  // evaluation that played the games) as predictions, where they have one.
  double static_loss = 0;
  int64_t with_static = 0;
  for (const TrainingRecord& r : data.validation) {
    // Zero stands for a missing static score, so a position truly scored 0 is left out as well.
    if (r.sc == 0) continue;
    float d = sigmoid(r.sc / NN_SCORE_SCALE) - record_target(r, state.lambda);
    static_loss += d * d;
    ++with_static;
  }
  if (with_static > 0)
    printf("validation loss of the records' static scores (%lld positions that have one): %.6f\n",
           static_cast<long long>(with_static), static_loss / with_static);

  Trainer trainer(model, state, cfg.threads);
  Evaluation start = evaluate_model(model, data.validation, state.lambda, trainer.pool());
  printf("epoch %3d  validation loss %.6f  score error %.1f cp\n", state.epoch, start.loss, start.score_error);
  fflush(stdout);

  int best_epoch = 0;
  double best_loss = 0;
  // The recorded best counts only if its checkpoint is there too; otherwise the starting network
  // sets the loss to beat.
  if (!read_best(cfg.out_dir, best_epoch, best_loss) || !fs::exists(best_checkpoint_path(cfg.out_dir), ec)) {
    best_epoch = state.epoch;
    best_loss = start.loss;
  }
  // Filled before the loop so that the caller has figures even if no epoch completes.
  if (result) {
    result->epochs = state.epoch;
    result->validation_loss = start.loss;
    result->best_epoch = best_epoch;
    result->best_validation_loss = best_loss;
  }

  std::vector<uint32_t> order(data.train.size());
  const int batch = std::max(1, cfg.batch);
  auto should_stop = [&]() {
    // The deadline is a reading of the same clock as now_seconds, not a duration; zero or less
    // means none.
    return platform::stop_signal_received() || (cfg.deadline > 0 && platform::now_seconds() >= cfg.deadline);
  };
  for (int epoch = state.epoch; epoch < cfg.epochs; ++epoch) {
    // Reset to the plain order every epoch, because the shuffle's outcome depends on its starting
    // arrangement as well as on the seed. A resumed run thus gets the same order as an
    // uninterrupted one. Seed 1 in loop epoch 2 gives 1000005.
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::mt19937_64 rng(state.seed * 1000003ull + static_cast<uint64_t>(epoch));
    std::shuffle(order.begin(), order.end(), rng);
    // Computed from the epoch number, so resuming needs no stored current rate: 0.001 with decay
    // 0.9 is 0.00081 at loop epoch 2.
    float lr = state.lr * std::pow(state.lr_decay, static_cast<float>(epoch));
    double begin = platform::now_seconds(), loss_sum = 0;
    int64_t batches = 0;
    // About ten reports an epoch: 1,000,000 records in batches of 1000 report every 100 batches.
    // The floor of 1 keeps the modulo below valid for small sets.
    size_t report_every = std::max<size_t>(1, order.size() / batch / 10);
    // The checkpoint is written at the end of an epoch: a stop in between
    // keeps the last whole epoch.
    for (size_t at = 0; at < order.size(); at += batch) {
      if (should_stop()) {
        printf("stopped in epoch %d; the checkpoint holds epoch %d, and the same command continues from it\n",
               epoch + 1, epoch);
        fflush(stdout);
        return 3;
      }
      // The last batch may be short. Its mean loss weighs as much in loss_sum as that of a full
      // batch.
      int n = static_cast<int>(std::min<size_t>(batch, order.size() - at));
      loss_sum += trainer.step(data.train, order.data() + at, n, lr);
      ++batches;
      if (!cfg.quiet && batches % report_every == 0) {
        printf("  epoch %d: %3.0f%%  train loss %.6f  %.1f s\n", epoch + 1, 100.0 * (at + n) / order.size(),
               loss_sum / batches, platform::now_seconds() - begin);
        fflush(stdout);
      }
    }
    double seconds = platform::now_seconds() - begin;
    // Set before saving, so the checkpoint names the finished epoch and a resumed loop starts at
    // the next one.
    state.epoch = epoch + 1;
    Evaluation v = evaluate_model(model, data.validation, state.lambda, trainer.pool());
    double train_loss = loss_sum / std::max<int64_t>(1, batches);
    printf("epoch %3d  train loss %.6f  validation loss %.6f  score error %.1f cp  lr %.2e  %.1f s (%.2f s per million)\n",
           state.epoch, train_loss, v.loss, v.score_error, lr, seconds, seconds / (order.size() / 1e6));
    fflush(stdout);
    // latest.ckpt is the resume point; best.ckpt the lowest validation loss;
    // epoch files only as many as --keep asks for.
    bool ok = save_checkpoint(latest, model, state);
    // A missing best.ckpt counts as an improvement, so the first epoch in a new directory writes
    // one even if it scores worse than the start.
    bool improved = v.loss < best_loss || !fs::exists(best_checkpoint_path(cfg.out_dir), ec);
    if (ok && improved) {
      ok = save_checkpoint(best_checkpoint_path(cfg.out_dir), model, state) && write_best(cfg.out_dir, state.epoch, v.loss);
      if (ok) {
        best_epoch = state.epoch;
        best_loss = v.loss;
      }
    }
    if (ok && cfg.keep > 0) ok = save_checkpoint(checkpoint_path(cfg.out_dir, state.epoch), model, state);
    // With keep 2 at epoch 7 this removes 5 down to 1 and leaves 6 and 7. Going all the way down
    // also clears files left by a run with a larger keep.
    for (int old = state.epoch - std::max(0, cfg.keep); old >= 1; --old) {
      fs::remove(checkpoint_path(cfg.out_dir, old), ec);
    }
    if (!ok) {
      fprintf(stderr, "cannot write a checkpoint in %s (is the disk full?); the previous ones are as they were\n",
              cfg.out_dir.c_str());
      return 1;
    }
    // Updated after every saved epoch, so a later stop still leaves the caller with the last whole
    // epoch's figures.
    if (result) {
      result->epochs = state.epoch;
      result->train_loss = train_loss;
      result->validation_loss = v.loss;
      result->best_epoch = best_epoch;
      result->best_validation_loss = best_loss;
    }
  }
  if (result && best_epoch > 0) printf("best epoch %d, validation loss %.6f (%s)\n", best_epoch, best_loss,
                                       best_checkpoint_path(cfg.out_dir).c_str());
  return 0;
}
