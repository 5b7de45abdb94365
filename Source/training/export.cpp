/*
 * Turns a float model into a 16-bit network file and measures how far integer evaluation strays
 * from the float model. run_export loads a checkpoint or an existing network, optionally scales
 * its output layer, and writes the file through network_file_values and file_value. When data
 * files are given, it reads the result back as a QuantNet and compares quantised_sum,
 * quantised_score and the engine's evaluate_nn with the float model on the same inputs. Scaling
 * has to come before writing and checking, because the checks use that same Model as their
 * reference.
 */
#include "training/export.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "board/tables.h"
#include "eval/nn.h"
#include "search/thread.h"
#include "tools/tool_io.h"
#include "training/dataset.h"
#include "training/engine_session.h"

// The network file is little-endian and its values are written in place.
static_assert(std::endian::native == std::endian::little, "network files are written in place");

// Rounds to the 1/1800 grid first, then aims half a step further from zero. For weight 0.01, q is
// 18, 18.5 / 0.18 rounds to 103, and loading gives trunc(18.54) = 18. Zero has no half step and
// stays 0. The limit 30010 loads as 5401, so weights beyond about 3.0 in magnitude are clipped.
int file_value(float weight, bool* clipped) {
  double q = std::nearbyint(static_cast<double>(weight) * NN_UNIT);
  double v = q > 0 ? std::nearbyint((q + 0.5) / 0.18) : q < 0 ? std::nearbyint((q - 0.5) / 0.18) : 0.0;
  *clipped = std::fabs(v) > NN_FILE_LIMIT;
  if (v > NN_FILE_LIMIT) v = NN_FILE_LIMIT;
  if (v < -NN_FILE_LIMIT) v = -NN_FILE_LIMIT;
  return static_cast<int>(v);
}

std::vector<int16_t> network_file_values(const Model& m, ExportStats& stats) {
  std::vector<int16_t> out;
  out.reserve(m.w1.size() + m.w2.size() + 8);
  bool clipped = false;
  auto put = [&](float w, int64_t& block_clipped) {
    int v = file_value(w, &clipped);
    if (clipped) {
      ++stats.clipped;
      ++block_clipped;
    }
    stats.max_file_value = std::max(stats.max_file_value, std::abs(v));
    ++stats.values;
    out.push_back(static_cast<int16_t>(v));
  };
  for (float w : m.w1) put(w, stats.clipped_w1);
  for (float w : m.w2) put(w, stats.clipped_w2);
  // Of the eight tail values only the second carries data. The seven zeros bypass put, so
  // stats.values counts just the weights and the bias, and run_export adds 7 when it reports the
  // total.
  out.push_back(0);
  put(m.bias1, stats.clipped_bias);
  for (int i = 2; i < 8; ++i) out.push_back(0);
  return out;
}

bool write_network_file(const std::string& path, const Model& m, int16_t net_id, ExportStats& stats) {
  std::vector<int16_t> values = network_file_values(m, stats);
  int16_t header[7] = {net_id, 1, NN_INPUTS_BOARD, NN_INPUTS_EXTRA, static_cast<int16_t>(m.hidden), 0, NN_BUCKETS};
  int32_t count = static_cast<int32_t>(values.size());
  // Under a temporary name, renamed when whole: a failed write (a full
  // disk) leaves an existing network file as it was.
  WholeFile out;
  if (!out.open(path.c_str())) return false;
  FILE* f = out.file();
  bool ok = fwrite(header, sizeof(header), 1, f) == 1 && fwrite(&count, sizeof(count), 1, f) == 1 &&
            fwrite(values.data(), sizeof(int16_t), values.size(), f) == values.size();
  if (!ok) return false;
  return out.commit();
}

bool read_network_file(const std::string& path, QuantNet& net, std::string& error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  int16_t header[7];
  int32_t count = 0;
  bool ok = fread(header, sizeof(header), 1, f) == 1 && fread(&count, sizeof(count), 1, f) == 1;
  int hidden = header[4];
  if (!ok || header[2] != NN_INPUTS_BOARD || header[3] != NN_INPUTS_EXTRA || hidden < 1 || header[5] != 0 ||
      header[6] < 1) {
    fclose(f);
    error = "not a network of the layout 1536, 36, H, 0, buckets: " + path;
    return false;
  }
  // 1572 first-layer rows, 8 output rows and 8 tail values: a hidden size of 256 needs 1580 * 256
  // + 8 = 404488 values. The count stored in the file has to match this exactly.
  int64_t n = static_cast<int64_t>(NN_INPUTS) * hidden + static_cast<int64_t>(NN_OUTPUT_ROWS) * hidden + 8;
  std::vector<int16_t> values(static_cast<size_t>(n));
  ok = count == n && fread(values.data(), sizeof(int16_t), values.size(), f) == values.size();
  fclose(f);
  if (!ok) {
    error = "wrong value count or short file: " + path;
    return false;
  }
  net.hidden = hidden;
  size_t n1 = static_cast<size_t>(NN_INPUTS) * hidden, n2 = static_cast<size_t>(NN_OUTPUT_ROWS) * hidden;
  net.w1.resize(n1);
  net.w2.resize(n2);
  for (size_t i = 0; i < n1; ++i) net.w1[i] = static_cast<int16_t>(loaded_value(values[i]));
  for (size_t i = 0; i < n2; ++i) net.w2[i] = static_cast<int16_t>(loaded_value(values[n1 + i]));
  net.bias1 = static_cast<int16_t>(loaded_value(values[n1 + n2 + 1]));
  return true;
}

bool model_from_network_file(const std::string& path, Model& m, std::string& error) {
  QuantNet net;
  if (!read_network_file(path, net, error)) return false;
  m.hidden = net.hidden;
  m.w1.resize(net.w1.size());
  m.w2.resize(net.w2.size());
  // Dividing by 1800 undoes the unit: a loaded 18 becomes 0.01, which file_value rounds back to
  // 18.
  for (size_t i = 0; i < net.w1.size(); ++i) m.w1[i] = net.w1[i] / static_cast<float>(NN_UNIT);
  for (size_t i = 0; i < net.w2.size(); ++i) m.w2[i] = net.w2[i] / static_cast<float>(NN_UNIT);
  m.bias1 = net.bias1 / static_cast<float>(NN_UNIT);
  return true;
}

static inline int16_t saturate16(int v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

int64_t quantised_sum(const QuantNet& net, const NetInputs& in) {
  const int h = net.hidden;
  std::vector<int16_t> acc(static_cast<size_t>(h), net.bias1);
  for (int i = 0; i < in.count; ++i) {
    const int16_t* row = &net.w1[static_cast<size_t>(in.index[i]) * h];
    // Saturation after each addition makes the result depend on the order of in.index: 32000 +
    // 1000 - 1000 ends at 31767, not at 32000.
    for (int j = 0; j < h; ++j) acc[j] = saturate16(acc[j] + row[j]);
  }
  const int16_t* out = &net.w2[static_cast<size_t>(in.bucket) * h];
  int64_t sum = 0;
  for (int j = 0; j < h; ++j) {
    // Division truncates toward zero, so -31 gives 0 and -33 gives -1. An arithmetic right shift
    // would give -1 and -2 and no longer match.
    int a = acc[j] < 0 ? acc[j] / 32 : acc[j];
    sum += static_cast<int64_t>(a) * out[j];
  }
  return sum;
}

int quantised_score(const QuantNet& net, const NetInputs& in) {
  int64_t sum = quantised_sum(net, in);
  // The engine's logistic: e^-x as (1 - x/256)^256 by eight squarings, in
  // float, with x kept where that form still falls.
  float x = static_cast<float>(static_cast<double>(static_cast<float>(sum)) * 3.08641975308642e-7);
  // Past 256 the base 1 - x/256 drops below -1 and its even power grows again, so a hugely winning
  // sum would come out as a loss. At -256 the squarings overflow to infinity, which makes p 0 and
  // returns -1919.
  x = std::clamp(x, -256.0f, 256.0f);
  float y = 1.0f + x * -0.00390625f;
  for (int i = 0; i < 8; ++i) y *= y;
  float p = 1.0f / (1.0f + y);
  if (p < 0.00001f) return -1919;
  if (p > 0.99999f) return 1919;
  float odds = 1.0f / p - 1.0f;
  // A sum of 3240000 gives x = 1 and y of about 0.3672, hence about 166.99, returned as 166. The
  // two cut-offs above keep p away from 0 and 1, where the logarithm would have no finite value.
  return static_cast<int>(-166.6666717529297 * std::log(static_cast<double>(odds)));
}

float model_score(const Model& m, const NetInputs& in, float* scratch) {
  float s = NN_SCORE_SCALE * model_logit(m, in, scratch);
  return std::clamp(s, -1919.0f, 1919.0f);
}

// Differences of one score source against the float model.
struct Difference {
  double sum = 0, max = 0;
  int64_t n = 0;
  // Takes magnitudes, so errors of opposite sign do not cancel in the mean.
  void add(double d) {
    d = std::fabs(d);
    sum += d;
    max = std::max(max, d);
    ++n;
  }
  double mean() const { return n ? sum / n : 0; }
};

// Multiplies the output layer (every bucket's row) by scale: the network's
// scores grow by that factor (exactly in the float model, to the 1/1800 grid
// in the file), its first layer stays as it is.
static void scale_output(Model& m, double scale) {
  for (float& w : m.w2) w = static_cast<float>(w * scale);
}

int run_export(const ExportConfig& cfg) {
  const std::string& source = cfg.net.empty() ? cfg.checkpoint : cfg.net;
  // Checked before anything is loaded, because committing the output replaces whatever file has
  // that name, and the source would be lost.
  if (same_file(source.c_str(), cfg.out.c_str())) {
    fprintf(stderr, "export: %s is the %s itself; name another file for the network\n", cfg.out.c_str(),
            cfg.net.empty() ? "checkpoint" : "network it starts from");
    return 1;
  }
  for (const std::string& d : cfg.data)
    if (same_file(d.c_str(), cfg.out.c_str())) {
      fprintf(stderr, "export: %s is one of the data files; name another file for the network\n", cfg.out.c_str());
      return 1;
    }
  Model model;
  TrainState state;
  if (cfg.net.empty()) {
    if (!load_checkpoint(cfg.checkpoint, model, state)) {
      fprintf(stderr, "cannot read checkpoint %s\n", cfg.checkpoint.c_str());
      return 1;
    }
  } else {
    std::string error;
    if (!model_from_network_file(cfg.net, model, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  if (cfg.output_scale != 1.0) scale_output(model, cfg.output_scale);
  ExportStats stats;
  if (!write_network_file(cfg.out, model, cfg.net_id, stats)) {
    fprintf(stderr, "cannot write %s (is the disk full?); an existing file of that name is as it was\n",
            cfg.out.c_str());
    return 1;
  }
  const std::string from = cfg.net.empty() ? "epoch " + std::to_string(state.epoch) : "from a network file";
  printf("wrote %s: id %d, 1536 + 36 inputs, %d units, 7 buckets, %lld values (%s)\n", cfg.out.c_str(), cfg.net_id,
         model.hidden, static_cast<long long>(stats.values + 7), from.c_str());
  if (cfg.output_scale != 1.0) printf("output layer scaled by %g\n", cfg.output_scale);
  printf("clipped at +-%d: %lld of %lld values (%.4f%%): %lld first layer, %lld output, %lld bias; largest |v| %d\n",
         NN_FILE_LIMIT, static_cast<long long>(stats.clipped), static_cast<long long>(stats.values),
         stats.values ? 100.0 * stats.clipped / stats.values : 0.0, static_cast<long long>(stats.clipped_w1),
         static_cast<long long>(stats.clipped_w2), static_cast<long long>(stats.clipped_bias), stats.max_file_value);

  // The loop exports its candidates without data files, so for them the work ends here.
  if (cfg.data.empty() || cfg.check_positions <= 0) return 0;

  // The checks run on held-out positions: the file read back and evaluated
  // with the engine's integer arithmetic, and the engine's own evaluate_nn
  // once the engine has network code.
  init_tables();
  DataOptions dopt;
  dopt.threads = cfg.threads;
  Dataset data;
  std::string error;
  // A failed load is tolerated as long as it left validation positions, since the checks need
  // nothing else.
  if (!load_dataset(cfg.data, dopt, data, error) && data.validation.empty()) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Without a validation part the training records are used. Only the first check_positions
  // records are kept.
  std::vector<TrainingRecord>& recs = data.validation.empty() ? data.train : data.validation;
  if (recs.size() > static_cast<size_t>(cfg.check_positions)) recs.resize(static_cast<size_t>(cfg.check_positions));

  QuantNet net;
  if (!read_network_file(cfg.out, net, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<float> scratch(model.hidden);
  // Two views: the quantised output sum against the float logit (the cost
  // of the 1/1800 grid alone), and the engine's whole integer path with its
  // logistic approximation and clamps against the float model's score.
  Difference grid, integer;
  NetInputs in;
  for (const TrainingRecord& r : recs) {
    if (!record_inputs(r, in)) continue;
    float logit = model_logit(model, in, scratch.data());
    double quantised_logit = static_cast<double>(quantised_sum(net, in)) / (1800.0 * 1800.0);
    grid.add(NN_SCORE_SCALE * (quantised_logit - logit));
    integer.add(quantised_score(net, in) - model_score(model, in, scratch.data()));
  }
  printf("quantised output vs float logit on %lld held-out positions: mean %.2f cp, max %.1f cp\n",
         static_cast<long long>(grid.n), grid.mean(), grid.max);
  printf("integer evaluation (engine arithmetic) vs float model: mean %.2f cp, max %.0f cp\n", integer.mean(),
         integer.max);

  // The session starts with the hand-crafted evaluation, and the file just written is then loaded
  // separately through the engine's loader. If either step fails the result is still 0, because
  // the file is already written and only this comparison is skipped.
  SearchThread* game = start_engine_session(16, nullptr);
  if (!game || !load_engine_network(cfg.out.c_str())) {
    printf("engine evaluate_nn vs float model: skipped\n");
    return 0;
  }
  Difference engine;
  for (const TrainingRecord& r : recs) {
    if (!unpack_training_record(r, game->position) || !record_inputs(r, in)) continue;
    game->scratch.ply = 1;  // a full first-layer refresh
    engine.add(evaluate_nn(*game) - model_score(model, in, scratch.data()));
  }
  printf("engine evaluate_nn vs float model on %lld held-out positions: mean %.2f cp, max %.0f cp\n",
         static_cast<long long>(engine.n), engine.mean(), engine.max);
  return 0;
}
