/*
 * Turns each sample's terms into a score under the given weights, measures the squared distance
 * between the squashed score and the game result, and moves the weights to shrink it. The error,
 * scale fit and evaluation check use the integer score of model_score, while the optimiser takes
 * its gradient from the unrounded sums, because a rounded score has no usable slope. Both routes
 * start from sample_sums.
 */
#include "training/tune_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "eval/hce.h"
#include "eval/params.h"
#include "search/thread.h"
#include "training/worker_pool.h"

namespace {

// The engine's scale of a score as an expected result.
constexpr double SCORE_SCALE = 166.67;
// Samples per gradient slice; the slices of a batch are summed in order.
constexpr size_t SLICE = 1024;

double logistic(double score, double k) { return 1.0 / (1.0 + std::exp(-k * score / SCORE_SCALE)); }

// A sample's middle-game and endgame sums for the parameters mg and eg: the
// fixed rest plus every term's count times its parameter.
void sample_sums(const TuneSet& set, const TuneSample& s, const double* mg, const double* eg, double& m, double& e) {
  const TuneTerm* t = &set.terms[s.first_term];
  m = s.rest_mg;
  e = s.rest_eg;
  for (int j = 0; j < s.term_count; j++) {
    // Counts are in 1/256, so a count of 512 with a weight of 100 adds 200.
    m += t[j].count * mg[t[j].param] / TERM_ONE;
    e += t[j].count * eg[t[j].param] / TERM_ONE;
  }
}

}  // namespace

int model_score(const TuneSet& set, size_t i, const double* mg, const double* eg) {
  const TuneSample& s = set.samples[i];
  double m, e;
  sample_sums(set, s, mg, eg, m, e);
  // Packing and reading back reproduces the evaluation's halves, where a negative mg can lower eg
  // by one; tapering m and e directly would miss that.
  ScorePair packed = make_score(static_cast<int>(std::lround(m)), static_cast<int>(std::lround(e)));
  int tapered = taper(score_mg(packed), score_eg(packed), s.phase);
  if (tapered == 0) return 0;
  float sf = tapered > 0 ? s.sf_white : s.sf_black;
  return clamp_static_score(static_cast<int>(static_cast<float>(tapered) * sf));
}

double model_error(const TuneSet& set, const double* mg, const double* eg, double k, WorkerPool& pool) {
  const size_t n = set.samples.size();
  if (n == 0) return 0;
  // Each block has its own slot, added up in index order afterwards: floating-point addition
  // depends on order, so a shared running sum would vary with thread timing.
  std::vector<double> sums((n + TUNE_BLOCK - 1) / TUNE_BLOCK, 0.0);
  for_tune_blocks(pool, n, [&](int, size_t b, size_t first, size_t end) {
    double sum = 0;
    for (size_t i = first; i < end; i++) {
      double d = logistic(model_score(set, i, mg, eg), k) - set.samples[i].target;
      sum += d * d;
    }
    sums[b] = sum;
  });
  double total = 0;
  for (double s : sums) total += s;
  return total / static_cast<double>(n);
}

double fit_scale(const TuneSet& set, const double* mg, const double* eg, WorkerPool& pool) {
  const size_t n = set.samples.size();
  // The scores do not depend on k, so they are computed once and each trial of k costs only the
  // logistic.
  std::vector<int> scores(n);
  for_tune_blocks(pool, n, [&](int, size_t, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) scores[i] = model_score(set, i, mg, eg);
  });
  std::vector<double> sums((n + TUNE_BLOCK - 1) / TUNE_BLOCK, 0.0);
  auto error = [&](double k) {
    for_tune_blocks(pool, n, [&](int, size_t b, size_t first, size_t end) {
      double sum = 0;
      for (size_t i = first; i < end; i++) {
        double d = logistic(scores[i], k) - set.samples[i].target;
        sum += d * d;
      }
      sums[b] = sum;
    });
    double total = 0;
    for (double s : sums) total += s;
    return total;
  };
  // Golden-section search; the error is unimodal in k over this range.
  const double phi = (std::sqrt(5.0) - 1) / 2;
  // The first probes are about 1.94 and 3.11. Each round keeps 0.618 of the interval, so the width
  // falls below 1e-5 after 28 rounds, well under the cap of 60.
  double a = 0.05, b = 5.0;
  double c = b - phi * (b - a), d = a + phi * (b - a);
  double fc = error(c), fd = error(d);
  for (int i = 0; i < 60 && b - a > 1e-5; i++) {
    // The surviving probe falls exactly where the smaller interval needs one, so its error is
    // carried over and each round evaluates just one new k.
    if (fc < fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - phi * (b - a);
      fc = error(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + phi * (b - a);
      fd = error(d);
    }
  }
  return (a + b) / 2;
}

EvalCheck check_against_evaluation(const TuneSet& set, const double* mg, const double* eg, double k,
                                   WorkerPool& pool) {
  const size_t n = set.samples.size();
  EvalCheck out;
  if (n == 0) return out;
  auto threads = tune_worker_threads(pool.size());
  std::vector<double> sums((n + TUNE_BLOCK - 1) / TUNE_BLOCK, 0.0);
  std::vector<int64_t> mismatches(sums.size(), 0);
  for_tune_blocks(pool, n, [&](int w, size_t b, size_t first, size_t end) {
    SearchThread& t = *threads[w];
    double sum = 0;
    for (size_t i = first; i < end; i++) {
      // The result can be ignored: build_tune_set stores only records that have already unpacked.
      load_tune_position(t, set.records[i]);
      t.scratch.ply = 0;
      int v = evaluate_hce(t);
      // The evaluation is from the side to move, the model and target from white's side.
      if (t.position.side == BLACK) v = -v;
      if (v != model_score(set, i, mg, eg)) mismatches[b]++;
      double d = logistic(v, k) - set.samples[i].target;
      sum += d * d;
    }
    sums[b] = sum;
  });
  for (size_t b = 0; b < sums.size(); b++) {
    out.error += sums[b];
    out.mismatches += mismatches[b];
  }
  out.error /= static_cast<double>(n);
  return out;
}

// mg and eg are held by reference and updated in place, so they must outlive the optimiser and
// keep their size. The moment arrays hold the mg half first, then the eg half.
TuneOptimizer::TuneOptimizer(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg, double reg)
    : space_(space), mg_(mg), eg_(eg), start_mg_(mg), start_eg_(eg), reg_(reg), m1_(2 * mg.size(), 0),
      m2_(2 * mg.size(), 0) {}

// Moments and the step count carry over from one pass to the next. batch must be positive, or the
// loop over order would not advance.
void TuneOptimizer::pass(const TuneSet& set, const std::vector<uint32_t>& order, int batch, double lr, double k,
                         WorkerPool& pool) {
  const size_t P = mg_.size();
  const size_t slices_per_batch = (static_cast<size_t>(batch) + SLICE - 1) / SLICE;
  grads_.assign(slices_per_batch * 2 * P, 0.0);
  for (size_t start = 0; start < order.size(); start += batch) {
    const size_t end = std::min(order.size(), start + batch);
    const size_t slices = (end - start + SLICE - 1) / SLICE;
    // Workers only read the weights here; the step below changes them once run has returned. A
    // batch of 2500 gives slices of 1024, 1024 and 452.
    std::atomic<size_t> next{0};
    pool.run([&](int) {
      for (size_t sl; (sl = next.fetch_add(1)) < slices;) {
        double* g = &grads_[sl * 2 * P];
        std::fill(g, g + 2 * P, 0.0);
        const size_t a = start + sl * SLICE, b = std::min(end, a + SLICE);
        for (size_t i = a; i < b; i++) add_gradient(set, order[i], k, g, g + P);
      }
    });
    // Sum the slices in order, then step.
    const double scale = 1.0 / static_cast<double>(end - start);
    steps_++;
    // Corrects for moments that start at zero: on step 1, c1 is 0.1 and c2 0.001, so the first
    // move is about lr whatever the gradient's size.
    const double c1 = 1 - std::pow(0.9, steps_), c2 = 1 - std::pow(0.999, steps_);
    for (size_t j = 0; j < 2 * P; j++) {
      double g = 0;
      for (size_t sl = 0; sl < slices; sl++) g += grads_[sl * 2 * P + j];
      g *= scale;
      const size_t p = j < P ? j : j - P;
      double& w = j < P ? mg_[p] : eg_[p];
      // Added after averaging, so the pull towards the start value does not depend on the batch
      // size.
      g += 2 * reg_ * (w - (j < P ? start_mg_[p] : start_eg_[p]));
      m1_[j] = 0.9 * m1_[j] + 0.1 * g;
      m2_[j] = 0.999 * m2_[j] + 0.001 * g * g;
      double step = lr * (m1_[j] / c1) / (std::sqrt(m2_[j] / c2) + 1e-12);
      if (m2_[j] == 0) step = 0;
      w = std::clamp(w - step, static_cast<double>(space_.low[p]), static_cast<double>(space_.high[p]));
    }
  }
}

void TuneOptimizer::add_gradient(const TuneSet& set, size_t i, double k, double* gmg, double* geg) const {
  const TuneSample& s = set.samples[i];
  const TuneTerm* t = &set.terms[s.first_term];
  double m, e;
  sample_sums(set, s, mg_.data(), eg_.data(), m, e);
  const double tapered = s.phase * m + (1.0 - s.phase) * e;
  const double sf = tapered >= 0 ? s.sf_white : s.sf_black;
  const double p = logistic(sf * tapered, k);
  // Chain rule through the square, the logistic and the scale factor. With k 1, sf 1, score 0 and
  // target 1, p is 0.5 and g is -0.25 / 166.67, about -0.0015; being negative, it raises weights
  // with positive counts.
  const double g = 2 * (p - s.target) * p * (1 - p) * k / SCORE_SCALE * sf;
  const double gm = g * s.phase / TERM_ONE, ge = g * (1.0 - s.phase) / TERM_ONE;
  for (int j = 0; j < s.term_count; j++) {
    gmg[t[j].param] += gm * t[j].count;
    geg[t[j].param] += ge * t[j].count;
  }
}
