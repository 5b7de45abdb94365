#include "training/trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "board/tables.h"
#include "platform/clock.h"
#include "training/export.h"
#include "training/worker_pool.h"

namespace fs = std::filesystem;

static constexpr float ADAM_BETA1 = 0.9f;
static constexpr float ADAM_BETA2 = 0.999f;
static constexpr float ADAM_EPS = 1e-8f;

static inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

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
  std::vector<uint8_t> touched;  // rows of w1 (then the rows of w2) with a gradient
  double b1 = 0;
  double loss = 0;
  std::vector<float> acc, dacc;
};

struct Trainer::Impl {
  Model& model;
  TrainState& state;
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
    if (s.m_w1.size() != n1 || s.m_w2.size() != n2) {
      s.m_w1.assign(n1, 0.0f);
      s.v_w1.assign(n1, 0.0f);
      s.m_w2.assign(n2, 0.0f);
      s.v_w2.assign(n2, 0.0f);
      s.m_b1 = s.v_b1 = 0;
    }
  }

  void backward(ThreadGrad& g, const TrainingRecord& rec, float inv_batch) {
    NetInputs in;
    if (!record_inputs(rec, in)) return;
    const int h = model.hidden;
    float* acc = g.acc.data();
    float* dacc = g.dacc.data();
    for (int j = 0; j < h; ++j) acc[j] = model.bias1;
    for (int i = 0; i < in.count; ++i) {
      const float* row = &model.w1[static_cast<size_t>(in.index[i]) * h];
      for (int j = 0; j < h; ++j) acc[j] += row[j];
    }
    const float* out = &model.w2[static_cast<size_t>(in.bucket) * h];
    float logit = 0;
    for (int j = 0; j < h; ++j) {
      float a = acc[j] > NN_ACC_HIGH ? NN_ACC_HIGH : acc[j] < NN_ACC_LOW ? NN_ACC_LOW : acc[j];
      logit += leaky(a) * out[j];
    }
    float p = sigmoid(logit);
    float d = p - record_target(rec, state.lambda);
    g.loss += d * d;
    float grad = 2 * d * p * (1 - p) * inv_batch;

    float* gout = &g.w2[static_cast<size_t>(in.bucket) * h];
    g.touched[NN_INPUTS + in.bucket] = 1;
    double bias = 0;
    for (int j = 0; j < h; ++j) {
      float x = acc[j];
      float a = x > NN_ACC_HIGH ? NN_ACC_HIGH : x < NN_ACC_LOW ? NN_ACC_LOW : x;
      gout[j] += grad * leaky(a);
      // No gradient through a saturated unit.
      float slope = (x > NN_ACC_HIGH || x < NN_ACC_LOW) ? 0.0f : x < 0 ? 1.0f / 32 : 1.0f;
      dacc[j] = grad * out[j] * slope;
      bias += dacc[j];
    }
    g.b1 += bias;
    for (int i = 0; i < in.count; ++i) {
      float* row = &g.w1[static_cast<size_t>(in.index[i]) * h];
      g.touched[in.index[i]] = 1;
      for (int j = 0; j < h; ++j) row[j] += dacc[j];
    }
  }

  // Sum the threads' gradients of one row into the first thread's buffer
  // position, clear them, and take the Adam step on the row.
  void update_row(float* w, float* m, float* v, std::vector<float> ThreadGrad::*which, size_t offset, float lr_t) {
    const int h = model.hidden;
    float* sum = &(grads[0].*which)[offset];
    for (size_t t = 1; t < grads.size(); ++t) {
      float* other = &(grads[t].*which)[offset];
      for (int j = 0; j < h; ++j) {
        sum[j] += other[j];
        other[j] = 0;
      }
    }
    for (int j = 0; j < h; ++j) {
      float gj = sum[j];
      sum[j] = 0;
      m[j] = ADAM_BETA1 * m[j] + (1 - ADAM_BETA1) * gj;
      v[j] = ADAM_BETA2 * v[j] + (1 - ADAM_BETA2) * gj * gj;
      float x = w[j] - lr_t * m[j] / (std::sqrt(v[j]) + ADAM_EPS);
      w[j] = x > NN_WEIGHT_LIMIT ? NN_WEIGHT_LIMIT : x < -NN_WEIGHT_LIMIT ? -NN_WEIGHT_LIMIT : x;
    }
  }

  double step(const std::vector<TrainingRecord>& recs, const uint32_t* order, int n, float lr) {
    const int threads = pool.size();
    const float inv_batch = 1.0f / static_cast<float>(n);
    pool.run([&](int t) {
      ThreadGrad& g = grads[t];
      g.loss = 0;
      g.b1 = 0;
      int begin = static_cast<int>(static_cast<int64_t>(n) * t / threads);
      int end = static_cast<int>(static_cast<int64_t>(n) * (t + 1) / threads);
      for (int i = begin; i < end; ++i) backward(g, recs[order[i]], inv_batch);
    });

    state.step++;
    const float lr_t = lr * std::sqrt(1 - std::pow(ADAM_BETA2, static_cast<float>(state.step))) /
                       (1 - std::pow(ADAM_BETA1, static_cast<float>(state.step)));
    const int rows = NN_INPUTS + NN_OUTPUT_ROWS;
    const int h = model.hidden;
    pool.run([&](int t) {
      int begin = rows * t / threads, end = rows * (t + 1) / threads;
      for (int r = begin; r < end; ++r) {
        bool used = false;
        for (ThreadGrad& g : grads) {
          used = used || g.touched[r];
          g.touched[r] = 0;
        }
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
WorkerPool& Trainer::pool() { return impl_->pool; }

std::string checkpoint_path(const std::string& dir, int epoch) {
  char name[32];
  snprintf(name, sizeof(name), "/epoch-%03d.ckpt", epoch);
  return dir + name;
}

std::string latest_checkpoint_path(const std::string& dir) { return dir + "/latest.ckpt"; }

int run_training(const TrainConfig& cfg) {
  init_tables();
  std::error_code ec;
  fs::create_directories(cfg.out_dir, ec);
  if (!fs::is_directory(cfg.out_dir)) {
    fprintf(stderr, "cannot create %s\n", cfg.out_dir.c_str());
    return 1;
  }

  double t0 = platform::now_seconds();
  DataOptions dopt;
  dopt.max_score = cfg.max_score;
  dopt.validation_permille = cfg.validation_permille;
  dopt.threads = cfg.threads;
  dopt.limit = cfg.limit;
  Dataset data;
  std::string error;
  if (!load_dataset(cfg.data, dopt, data, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (data.train.size() > 0xFFFFFFFFull) data.train.resize(0xFFFFFFFFull);
  printf("data: %lld records read, %lld malformed, %lld beyond %d cp; %zu for training, %zu held out (%.1f s)\n",
         static_cast<long long>(data.read), static_cast<long long>(data.malformed),
         static_cast<long long>(data.filtered), cfg.max_score, data.train.size(), data.validation.size(),
         platform::now_seconds() - t0);

  Model model;
  TrainState state;
  std::string latest = latest_checkpoint_path(cfg.out_dir);
  if (!cfg.fresh && fs::exists(latest, ec)) {
    if (!load_checkpoint(latest, model, state)) {
      fprintf(stderr, "cannot read checkpoint %s (use --fresh to start over)\n", latest.c_str());
      return 1;
    }
    printf("resuming from %s after epoch %d\n", latest.c_str(), state.epoch);
  } else {
    if (!cfg.init_network.empty()) {
      std::string why;
      if (!model_from_network_file(cfg.init_network, model, why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
      }
      printf("starting from the weights of %s (%d units)\n", cfg.init_network.c_str(), model.hidden);
    } else {
      init_model(model, cfg.hidden, cfg.seed);
    }
    state.seed = cfg.seed;
    state.lambda = cfg.lambda;
    state.lr = cfg.lr;
    state.lr_decay = cfg.lr_decay;
  }
  printf("model: %d inputs, %d units, %d buckets; lambda %.2f, lr %g decay %.3f per epoch, batch %d, %d threads\n",
         NN_INPUTS, model.hidden, NN_BUCKETS, state.lambda, state.lr, state.lr_decay, cfg.batch, cfg.threads);

  // For comparison: the loss of the records' own static scores (the
  // evaluation that played the games) as predictions.
  double static_loss = 0;
  for (const TrainingRecord& r : data.validation) {
    float d = sigmoid(r.sc / NN_SCORE_SCALE) - record_target(r, state.lambda);
    static_loss += d * d;
  }
  if (!data.validation.empty())
    printf("validation loss of the records' static scores: %.6f\n", static_loss / data.validation.size());

  Trainer trainer(model, state, cfg.threads);
  Evaluation start = evaluate_model(model, data.validation, state.lambda, trainer.pool());
  printf("epoch %3d  validation loss %.6f  score error %.1f cp\n", state.epoch, start.loss, start.score_error);
  fflush(stdout);

  std::vector<uint32_t> order(data.train.size());
  const int batch = std::max(1, cfg.batch);
  for (int epoch = state.epoch; epoch < cfg.epochs; ++epoch) {
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::mt19937_64 rng(state.seed * 1000003ull + static_cast<uint64_t>(epoch));
    std::shuffle(order.begin(), order.end(), rng);
    float lr = state.lr * std::pow(state.lr_decay, static_cast<float>(epoch));
    double begin = platform::now_seconds(), loss_sum = 0;
    int64_t batches = 0;
    size_t report_every = std::max<size_t>(1, order.size() / batch / 10);
    for (size_t at = 0; at < order.size(); at += batch) {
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
    state.epoch = epoch + 1;
    Evaluation v = evaluate_model(model, data.validation, state.lambda, trainer.pool());
    printf("epoch %3d  train loss %.6f  validation loss %.6f  score error %.1f cp  lr %.2e  %.1f s (%.2f s per million)\n",
           state.epoch, loss_sum / std::max<int64_t>(1, batches), v.loss, v.score_error, lr, seconds,
           seconds / (order.size() / 1e6));
    fflush(stdout);
    if (!save_checkpoint(checkpoint_path(cfg.out_dir, state.epoch), model, state) || !save_checkpoint(latest, model, state)) {
      fprintf(stderr, "cannot write a checkpoint in %s\n", cfg.out_dir.c_str());
      return 1;
    }
  }
  return 0;
}
