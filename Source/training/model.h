#pragma once
// The float model of the engine's network: inputs (features.h) -> one wide
// first layer (a row of weights per input plus one bias shared by every
// unit, clamped at the 16-bit accumulator's bounds) -> leaky activation
// (negative values divided by 32) -> one output row per material bucket,
// no output bias. Its logit is the engine's score divided by 166.67.
//
// Values are in real units: the engine holds weight w as round(w * 1800).

#include <cstdint>
#include <string>
#include <vector>

#include "training/features.h"

inline constexpr float NN_SCORE_SCALE = 166.66667f;  // score = scale * logit
inline constexpr float NN_ACC_HIGH = 32767.0f / NN_UNIT;
inline constexpr float NN_ACC_LOW = -32768.0f / NN_UNIT;
inline constexpr float NN_WEIGHT_LIMIT = 3.0f;        // a file value loads as at most 5401/1800
inline constexpr int NN_DEFAULT_HIDDEN = 1536;

struct Model {
  int hidden = 0;
  std::vector<float> w1;  // NN_INPUTS rows of `hidden`
  float bias1 = 0;        // shared by every first-layer unit
  std::vector<float> w2;  // NN_OUTPUT_ROWS rows of `hidden`; row 7 stays 0
};

// Small random weights from seed (reproducible).
void init_model(Model& m, int hidden, uint64_t seed);

// Adds first-layer units to a trained model, up to `hidden`: the new units
// get small random first-layer weights from seed and no output weight, so
// the wider model scores every position as the narrower one did and
// training grows what the new units add from there. False, with m
// unchanged, when `hidden` is not wider.
bool widen_model(Model& m, int hidden, uint64_t seed);

// First layer before activation into acc (hidden values), clamped.
void model_accumulate(const Model& m, const NetInputs& in, float* acc);
// The logit of a position; scratch needs `hidden` floats.
float model_logit(const Model& m, const NetInputs& in, float* scratch);

inline float leaky(float x) { return x < 0 ? x * (1.0f / 32) : x; }

// Training state kept in a checkpoint besides the weights.
struct TrainState {
  int epoch = 0;           // completed epochs
  int64_t step = 0;        // Adam steps taken
  uint64_t seed = 1;
  float lambda = 0.5f;
  float lr = 0.001f;       // base rate; the rate of epoch e is lr * decay^e
  float lr_decay = 0.9f;
  // The first `frozen` first-layer units (their first-layer and output
  // weights) and the shared bias keep their values: a widened network
  // trains only what its new units add.
  int frozen = 0;
  // Adam moments, same shapes as the weights.
  std::vector<float> m_w1, v_w1, m_w2, v_w2;
  float m_b1 = 0, v_b1 = 0;
};

bool save_checkpoint(const std::string& path, const Model& m, const TrainState& s);
bool load_checkpoint(const std::string& path, Model& m, TrainState& s);

// The mean of models of one shape, weight by weight: runs fine-tuned from
// one parent stay close enough to it that their mean is a network too, and
// usually one at least level with them. False, with out unchanged, when the
// list is empty or the shapes differ.
bool average_models(const std::vector<Model>& models, Model& out);
