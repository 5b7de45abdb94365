/*
 * Creates, widens, evaluates, averages and stores a network with one hidden layer. w1 holds one
 * row of hidden weights per input and w2 one row per output bucket, so an entry is found at row *
 * hidden + unit and both arrays must be resized together with the width. Evaluation sums the rows
 * of the active inputs into an accumulator, then weighs it with the row of one bucket. Checkpoints
 * store the weights with the training state, so that a run can continue.
 */
#include "training/model.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

// The state only moves by a fixed odd step and wraps; the mixing is done on a copy. Any start
// value works, zero included, and equal states give equal sequences.
static uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits fill a double's precision, giving u in [0, 1), which is then stretched to run
// from -limit to limit: u = 0.75 with limit 0.1 gives 0.05.
static float uniform(uint64_t& state, float limit) {
  double u = static_cast<double>(next_random(state) >> 11) * (1.0 / 9007199254740992.0);
  return static_cast<float>((2 * u - 1) * limit);
}

// The draws run through w1 first and then w2 from one state, so changing the order or the width
// changes the weights a seed gives. Only the first NN_BUCKETS rows of w2 are drawn; rows beyond
// them stay zero.
void init_model(Model& m, int hidden, uint64_t seed) {
  m.hidden = hidden;
  m.w1.assign(static_cast<size_t>(NN_INPUTS) * hidden, 0.0f);
  m.w2.assign(static_cast<size_t>(NN_OUTPUT_ROWS) * hidden, 0.0f);
  m.bias1 = 0;
  uint64_t state = seed * 0x2545F4914F6CDD1Dull + 1;
  for (float& w : m.w1) w = uniform(state, 0.1f);
  for (int b = 0; b < NN_BUCKETS; ++b)
    for (int j = 0; j < hidden; ++j) m.w2[static_cast<size_t>(b) * hidden + j] = uniform(state, 0.05f);
}

// The new units get random input weights but zero output weights, so the widened network gives the
// same output as before until it is trained. Returns false and leaves m alone unless the width
// grows.
bool widen_model(Model& m, int hidden, uint64_t seed) {
  const int old = m.hidden;
  if (hidden <= old) return false;
  std::vector<float> w1(static_cast<size_t>(NN_INPUTS) * hidden, 0.0f), w2(static_cast<size_t>(NN_OUTPUT_ROWS) * hidden, 0.0f);
  uint64_t state = seed * 0x2545F4914F6CDD1Dull + 1;
  for (int f = 0; f < NN_INPUTS; ++f) {
    const float* from = &m.w1[static_cast<size_t>(f) * old];
    float* to = &w1[static_cast<size_t>(f) * hidden];
    std::copy(from, from + old, to);
    // As fresh weights, but smaller: with the shared bias the new units
    // start near zero, in the activation's steep half as often as not.
    for (int j = old; j < hidden; ++j) to[j] = uniform(state, 0.05f);
  }
  // Rows are copied one by one because their start moves with the width: going from 2 to 3 units,
  // row 1 moves from offset 2 to offset 3.
  for (int b = 0; b < NN_OUTPUT_ROWS; ++b)
    std::copy(&m.w2[static_cast<size_t>(b) * old], &m.w2[static_cast<size_t>(b) * old] + old,
              &w2[static_cast<size_t>(b) * hidden]);
  m.hidden = hidden;
  m.w1 = std::move(w1);
  m.w2 = std::move(w2);
  return true;
}

// acc must have room for m.hidden floats. With no inputs it holds just the clamped bias.
void model_accumulate(const Model& m, const NetInputs& in, float* acc) {
  const int h = m.hidden;
  for (int j = 0; j < h; ++j) acc[j] = m.bias1;
  for (int i = 0; i < in.count; ++i) {
    const float* row = &m.w1[static_cast<size_t>(in.index[i]) * h];
    for (int j = 0; j < h; ++j) acc[j] += row[j];
  }
  // Clamped once, after the whole sum; clamping along the way would make the result depend on the
  // order of the inputs.
  for (int j = 0; j < h; ++j) acc[j] = acc[j] > NN_ACC_HIGH ? NN_ACC_HIGH : acc[j] < NN_ACC_LOW ? NN_ACC_LOW : acc[j];
}

// On return acc still holds the clamped sums from before leaky, and the result is the raw sum,
// with no squashing applied.
float model_logit(const Model& m, const NetInputs& in, float* acc) {
  model_accumulate(m, in, acc);
  const float* out = &m.w2[static_cast<size_t>(in.bucket) * m.hidden];
  float sum = 0;
  for (int j = 0; j < m.hidden; ++j) sum += leaky(acc[j]) * out[j];
  return sum;
}

// Every shape is checked before any averaging, and out is assigned only at the end, so a false
// return leaves it unchanged.
bool average_models(const std::vector<Model>& models, Model& out) {
  if (models.empty()) return false;
  const Model& first = models.front();
  for (const Model& m : models)
    if (m.hidden != first.hidden || m.w1.size() != first.w1.size() || m.w2.size() != first.w2.size()) return false;
  // Sums in double, so that no float precision is lost however many
  // checkpoints are averaged.
  auto mean = [&](std::vector<float> Model::*field) {
    std::vector<float> avg((first.*field).size());
    for (size_t i = 0; i < avg.size(); ++i) {
      double sum = 0;
      for (const Model& m : models) sum += (m.*field)[i];
      avg[i] = static_cast<float>(sum / static_cast<double>(models.size()));
    }
    return avg;
  };
  Model result;
  result.hidden = first.hidden;
  result.w1 = mean(&Model::w1);
  result.w2 = mean(&Model::w2);
  double bias = 0;
  for (const Model& m : models) bias += m.bias1;
  result.bias1 = static_cast<float>(bias / static_cast<double>(models.size()));
  out = std::move(result);
  return true;
}

// Checkpoint file: a fixed header, then the arrays in a fixed order.
// Checkpoints hold the floats as this machine stores them, little-endian.
static_assert(std::endian::native == std::endian::little, "checkpoints are read and written in place");

namespace {
// Written and read as raw bytes: 8 + 16 + 16 + 24 = 64, without padding. Moving, adding or
// resizing a field breaks existing checkpoints.
struct CheckpointHeader {
  char magic[8];
  int32_t version;
  int32_t hidden;
  int32_t epoch;
  int32_t frozen;  // 0 in checkpoints written before units could be frozen
  int64_t step;
  uint64_t seed;
  float lambda, lr, lr_decay, bias1, m_b1, v_b1;
};
constexpr char CHECKPOINT_MAGIC[8] = {'O', 'R', 'V', 'X', 'C', 'K', 'P', 'T'};
}  // namespace

static bool write_floats(FILE* f, const std::vector<float>& v) {
  return fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
}

static bool read_floats(FILE* f, std::vector<float>& v, size_t n) {
  v.resize(n);
  return fread(v.data(), sizeof(float), n, f) == n;
}

bool save_checkpoint(const std::string& path, const Model& m, const TrainState& s) {
  // Written under a temporary name beside the target, so a run killed midway does not leave a
  // half-written file at path.
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  CheckpointHeader h;
  memset(&h, 0, sizeof(h));
  memcpy(h.magic, CHECKPOINT_MAGIC, 8);
  h.version = 1;
  h.hidden = m.hidden;
  h.epoch = s.epoch;
  h.frozen = s.frozen;
  h.step = s.step;
  h.seed = s.seed;
  h.lambda = s.lambda;
  h.lr = s.lr;
  h.lr_decay = s.lr_decay;
  h.bias1 = m.bias1;
  h.m_b1 = s.m_b1;
  h.v_b1 = s.v_b1;
  bool ok = fwrite(&h, sizeof(h), 1, f) == 1 && write_floats(f, m.w1) && write_floats(f, m.w2);
  // Moments that do not match the weights, as when there are none yet or the model was widened,
  // are left out and the flag says so. Only the m_ arrays are compared; the v_ arrays must have
  // the same sizes.
  bool moments = s.m_w1.size() == m.w1.size() && s.m_w2.size() == m.w2.size();
  int32_t has_moments = moments ? 1 : 0;
  ok = ok && fwrite(&has_moments, sizeof(has_moments), 1, f) == 1;
  if (moments) ok = ok && write_floats(f, s.m_w1) && write_floats(f, s.v_w1) && write_floats(f, s.m_w2) && write_floats(f, s.v_w2);
  // The calls stand before && ok so that the file is flushed and closed even after a failed write,
  // and an error that shows up only here still counts.
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  // A failed write (a full disk) leaves the previous checkpoint as it was.
  if (!ok || ec) std::filesystem::remove(tmp, ec);
  return ok && !ec;
}

// m and s are filled as the reading goes, so after a false return they may hold a mix of old and
// new values.
bool load_checkpoint(const std::string& path, Model& m, TrainState& s) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  CheckpointHeader h;
  // The width is checked before it sizes any array, so a damaged header cannot ask for a huge
  // allocation.
  bool ok = fread(&h, sizeof(h), 1, f) == 1 && !memcmp(h.magic, CHECKPOINT_MAGIC, 8) && h.version == 1 &&
            h.hidden >= 1 && h.hidden <= 16384 && h.frozen >= 0 && h.frozen <= h.hidden;
  if (ok) {
    m.hidden = h.hidden;
    m.bias1 = h.bias1;
    s.epoch = h.epoch;
    s.frozen = h.frozen;
    s.step = h.step;
    s.seed = h.seed;
    s.lambda = h.lambda;
    s.lr = h.lr;
    s.lr_decay = h.lr_decay;
    s.m_b1 = h.m_b1;
    s.v_b1 = h.v_b1;
    size_t n1 = static_cast<size_t>(NN_INPUTS) * h.hidden, n2 = static_cast<size_t>(NN_OUTPUT_ROWS) * h.hidden;
    ok = read_floats(f, m.w1, n1) && read_floats(f, m.w2, n2);
    int32_t has_moments = 0;
    ok = ok && fread(&has_moments, sizeof(has_moments), 1, f) == 1;
    if (ok && has_moments == 1) {
      ok = read_floats(f, s.m_w1, n1) && read_floats(f, s.v_w1, n1) && read_floats(f, s.m_w2, n2) &&
           read_floats(f, s.v_w2, n2);
    } else {
      // Old moments must not survive beside newly loaded weights, which may have another width.
      s.m_w1.clear();
      s.v_w1.clear();
      s.m_w2.clear();
      s.v_w2.clear();
    }
  }
  fclose(f);
  return ok;
}
