#pragma once
// From a trained float model to the engine's network file, and the checks
// that the file says what the model says.
//
// The file holds 16-bit values v that the engine loads as trunc(v * 0.18) in
// units of 1/1800. A weight w is meant to load as q = round(w * 1800); the
// file value is the one whose scaled value lies in the middle of q's range,
// so the truncation lands on q whatever the precision of the product.

#include <cstdint>
#include <string>
#include <vector>

#include "training/features.h"
#include "training/model.h"

inline constexpr int NN_FILE_LIMIT = 30010;      // largest file magnitude
inline constexpr int16_t NN_DEFAULT_ID = 1;      // our network id word

// The value the engine keeps for file value v.
inline int loaded_value(int v) { return static_cast<int>(v * 0.18); }
// The file value for a weight, clipped at +-NN_FILE_LIMIT; *clipped is set
// when it had to be.
int file_value(float weight, bool* clipped);

struct ExportStats {
  int64_t values = 0;
  int64_t clipped = 0;
  int64_t clipped_w1 = 0, clipped_w2 = 0, clipped_bias = 0;
  int max_file_value = 0;
};

// The network as the engine holds it after loading: values in 1/1800.
struct QuantNet {
  int hidden = 0;
  std::vector<int16_t> w1, w2;
  int16_t bias1 = 0;
};

// The file values of a model, in file order: W1, W2 (8 rows), the 8 tail
// values with tail[1] the first-layer bias.
std::vector<int16_t> network_file_values(const Model& m, ExportStats& stats);
bool write_network_file(const std::string& path, const Model& m, int16_t net_id, ExportStats& stats);

// Reads a network file of our layout (no second hidden layer) into the
// loaded form; false with a reason in error otherwise.
bool read_network_file(const std::string& path, QuantNet& net, std::string& error);
// The float model whose export is that network file: each weight the value
// the engine loads, in real units (so exporting it again gives the same
// loaded network). False with a reason in error when the file is unusable.
bool model_from_network_file(const std::string& path, Model& m, std::string& error);

// The output sum of the loaded network (units of 1/1800 squared) before the
// logistic: saturating 16-bit first layer in list order, activation with
// truncating division, the bucket's row.
int64_t quantised_sum(const QuantNet& net, const NetInputs& in);

// The engine's integer evaluation of the inputs with a loaded network:
// saturating 16-bit first layer in list order, activation with truncating
// division, bucket row, the engine's logistic approximation and its clamps.
int quantised_score(const QuantNet& net, const NetInputs& in);

// Score of the float model as the engine would report it with exact
// arithmetic: 166.67 * logit, clamped to +-1919.
float model_score(const Model& m, const NetInputs& in, float* scratch);

struct ExportConfig {
  std::string checkpoint;
  std::string net;                // or a network file to start from instead of a checkpoint
  std::string out;
  double output_scale = 1.0;      // the output layer's weights multiplied by this
  std::vector<std::string> data;  // positions for the checks (held-out part)
  int check_positions = 20000;
  int16_t net_id = NN_DEFAULT_ID;
  int threads = 1;
};

int run_export(const ExportConfig& cfg);
