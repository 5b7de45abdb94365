#pragma once
// The tuner's linear model of the hand-crafted evaluation over a data set
// (tune_data.h): a sample's score under weights mg[p], eg[p] for the tuned
// parameters, the error against the game results, the fitted scale, the
// check against the real evaluation, and the Adam optimiser that moves the
// weights.
//
// The error is the mean squared difference between the result (1, 0.5, 0)
// and the logistic 1 / (1 + e^(-K * score / 166.67)); the tapered score is
// phase * mg + (1 - phase) * eg, times the drawishness factor.

#include <cstdint>
#include <vector>

#include "training/tune_data.h"
#include "training/tune_space.h"

class WorkerPool;

// White's score of a sample under weights mg[p], eg[p], with the
// evaluation's own rounding (packed read-back, taper, scale factor, bound);
// equal to the evaluation when the weights are whole numbers.
int model_score(const TuneSet& set, size_t i, const double* mg, const double* eg);

// Mean squared error of the model over a set at scale k.
double model_error(const TuneSet& set, const double* mg, const double* eg, double k, WorkerPool& pool);

// The scale that minimises the error of the given whole-number weights.
double fit_scale(const TuneSet& set, const double* mg, const double* eg, WorkerPool& pool);

// Real evaluation of every sample at the current parameter values: the
// error at scale k, and how many samples the model scores differently.
struct EvalCheck {
  double error = 0;
  int64_t mismatches = 0;
};
EvalCheck check_against_evaluation(const TuneSet& set, const double* mg, const double* eg, double k,
                                   WorkerPool& pool);

// Mini-batch Adam on the linear model; it moves the weights it was given,
// each within its parameter's range.
class TuneOptimizer {
 public:
  // reg pulls every weight towards its start value: reg * (w - w0)^2 is
  // added to the error, so entries that few positions see stay near it.
  TuneOptimizer(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg, double reg);

  // One pass over the samples in the given order.
  void pass(const TuneSet& set, const std::vector<uint32_t>& order, int batch, double lr, double k,
            WorkerPool& pool);

 private:
  void add_gradient(const TuneSet& set, size_t i, double k, double* gmg, double* geg) const;

  const TuneSpace& space_;
  std::vector<double>& mg_;
  std::vector<double>& eg_;
  const std::vector<double> start_mg_, start_eg_;
  const double reg_;
  std::vector<double> m1_, m2_, grads_;
  int64_t steps_ = 0;
};
