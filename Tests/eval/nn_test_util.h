#pragma once
// Network files for the tests: images built from a header and a seed,
// written to the test's temporary folder, loaded as the engine's network;
// and a plain reference evaluation of the network computed from the file
// values, element by element, to compare evaluate_nn against.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board/position.h"
#include "core/settings.h"
#include "eval/network.h"
#include "eval/nn.h"

namespace nn_test {

struct NetSpec {
  int16_t id = 7;
  int16_t format = 1;
  int16_t inputs_board = 1536;
  int16_t inputs_extra = 36;
  int16_t hidden1 = 300;
  int16_t hidden2 = 0;
  int16_t buckets = 7;
  int amplitude = 400;  // first-layer file values in -amplitude..amplitude
  int out_amplitude = 3000;
  int16_t bias = -300;  // tail value 1, the first-layer bias (file value)
  int16_t bias2 = 0;    // tail value 2
  uint64_t seed = 1;
};

inline uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

inline int random_in(uint64_t& state, int limit) {
  return static_cast<int>(next_random(state) % (2 * static_cast<uint64_t>(limit) + 1)) - limit;
}

// The N file values of a spec, in file order.
inline std::vector<int16_t> file_values(const NetSpec& s) {
  const int64_t n = network_value_count(s.inputs_board, s.inputs_extra, s.hidden1, s.hidden2, s.buckets);
  std::vector<int16_t> v(static_cast<size_t>(n));
  uint64_t state = s.seed;
  const int64_t w1 = static_cast<int64_t>(s.inputs_board + s.inputs_extra) * s.hidden1;
  for (int64_t i = 0; i < n - 8; ++i)
    v[i] = static_cast<int16_t>(random_in(state, i < w1 ? s.amplitude : s.out_amplitude));
  for (int i = 0; i < 8; ++i) v[n - 8 + i] = 0;
  v[n - 7] = s.bias;
  v[n - 6] = s.bias2;
  return v;
}

// A file image: header, count (the true one unless given), values.
inline std::vector<uint8_t> image(const NetSpec& s, const std::vector<int16_t>& values, int64_t count = -1) {
  std::vector<uint8_t> out;
  auto put16 = [&](int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  for (int h : {s.id, s.format, s.inputs_board, s.inputs_extra, s.hidden1, s.hidden2, s.buckets}) put16(h);
  const int32_t c = static_cast<int32_t>(count >= 0 ? count : static_cast<int64_t>(values.size()));
  put16(c & 0xFFFF);
  put16((c >> 16) & 0xFFFF);
  for (int16_t v : values) put16(v);
  return out;
}

// Files of this test process, in a folder of its own (tests run as parallel
// processes), removed at exit.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::random_device rd;
    char name[64];
    snprintf(name, sizeof(name), "orvex_nn_%08x%08x", rd(), rd());
    path = (std::filesystem::path(testing::TempDir()) / name).string() + "/";
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string temp_path(const std::string& name) {
  static TempFolder folder;
  return folder.path + name;
}

inline std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Loads a file as the engine's network (its messages are swallowed); true
// when it loaded.
inline bool install(const std::string& path) {
  testing::internal::CaptureStdout();
  bool ok = load_network_from(path.c_str());
  testing::internal::GetCapturedStdout();
  return ok;
}

inline bool install(const std::string& name, const NetSpec& s) {
  return install(write_file(name, image(s, file_values(s))));
}

// The network every evaluation test can count on: loaded unless it is
// already the one in use.
inline void ensure_standard_network() {
  if (network_loaded() && network.id == NetSpec{}.id && network.hidden1 == NetSpec{}.hidden1) return;
  ASSERT_TRUE(install("standard.nn", NetSpec{}));
}

// Reference evaluation straight from the file values: inputs read square by
// square, every first-layer unit summed with saturation in list order, the
// activation, the bucket and the output sum in 64 bits; the second layer
// in float, unit by unit. Returns the output sum; acc gets the activated
// first layer.
inline int64_t reference_sum(const NetSpec& s, const std::vector<int16_t>& file, const Position& pos,
                             std::vector<int>* acc_out = nullptr) {
  auto load = [&](int64_t i) { return static_cast<int>(file[i] * 0.18); };
  const int inputs = s.inputs_board + s.inputs_extra;
  const int h1 = s.hidden1, h2 = s.hidden2;
  const int64_t w2_at = static_cast<int64_t>(inputs) * h1;
  const int64_t w3_at = w2_at + static_cast<int64_t>(h2 > 8 ? h2 : 8) * h1;
  const int64_t tail_at = w3_at + static_cast<int64_t>(s.buckets > 8 ? s.buckets : 8) * h2;

  // The inputs, in list order: colour, then king, pawns .. queens, squares rising.
  const int stm = pos.side;
  int mirror[2];
  for (int c = 0; c < 2; ++c) mirror[c] = (pos.king_square[c] % 8) <= 3 ? 7 : 0;
  const bool halves = mirror[0] != mirror[1];
  std::vector<int> list;
  for (int c = 0; c < 2; ++c) {
    for (int kind = 0; kind < 6; ++kind) {
      const int type = kind == 0 ? KING : kind;
      for (int sq = 0; sq < 64; ++sq) {
        if (pos.board[sq] != make_piece(c, type)) continue;
        int frame = sq ^ ((stm == BLACK ? 56 : 0) ^ mirror[c]);
        list.push_back((c == stm ? 0 : 384) + (halves ? 768 : 0) + 64 * kind + frame);
      }
    }
  }
  if (s.inputs_extra == 36) {
    auto side_sum = [&](int c) {
      int pawns = 0, phase = 0;
      for (int sq = 0; sq < 64; ++sq) {
        int code = pos.board[sq];
        if (!code || piece_colour(code) != c) continue;
        int t = piece_type(code);
        pawns += t == PAWN;
        phase += t == KNIGHT || t == BISHOP ? 3 : t == ROOK ? 5 : t == QUEEN ? 10 : 0;
      }
      return pawns + phase;
    };
    int m = side_sum(stm) - side_sum(stm ^ 1);
    m = m < -16 ? -16 : (m > 16 ? 16 : m);
    list.push_back(1536 + 18 + m);
  }

  std::vector<int> acc(h1);
  for (int j = 0; j < h1; ++j) {
    int v = load(tail_at + 1);
    for (int f : list) {
      v += load(static_cast<int64_t>(f) * h1 + j);
      v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    }
    acc[j] = v < 0 ? v / 32 : v;
  }
  if (acc_out) *acc_out = acc;

  int phase[2] = {0, 0};
  for (int sq = 0; sq < 64; ++sq) {
    int code = pos.board[sq];
    if (!code) continue;
    int t = piece_type(code);
    phase[piece_colour(code)] += t == KNIGHT || t == BISHOP ? 3 : t == ROOK ? 5 : t == QUEEN ? 10 : 0;
  }
  const int big = phase[0] > phase[1] ? phase[0] : phase[1];
  const int bucket = big > 25 ? 0 : big > 20 ? 1 : big > 15 ? 2 : big > 10 ? 3 : big > 5 ? 4 : big >= 1 ? 5 : 6;

  int64_t sum = 0;
  if (h2 == 0) {
    for (int j = 0; j < h1; ++j) sum += static_cast<int64_t>(acc[j]) * load(w2_at + static_cast<int64_t>(bucket) * h1 + j);
    return sum;
  }
  for (int k = 0; k < h2; ++k) {
    float v = static_cast<float>(load(tail_at + 2));
    for (int j = 0; j < h1; ++j) v += static_cast<float>(acc[j] * load(w2_at + static_cast<int64_t>(k) * h1 + j));
    int y;
    if (v >= -54000000.0f) {
      float scaled = v * 0.00055555557f;
      y = static_cast<int>(scaled < 30000.0f ? scaled : 30000.0f);
      if (y < 0) y /= 32;
    } else {
      y = -937;
    }
    sum += static_cast<int64_t>(y) * load(w3_at + static_cast<int64_t>(bucket) * h2 + k);
  }
  return sum;
}

}  // namespace nn_test
