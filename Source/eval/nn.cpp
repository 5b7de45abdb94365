#include "eval/nn.h"

#include <cmath>
#include <cstring>

#include "board/tables.h"
#include "eval/network.h"
#include "eval/simd.h"

namespace {

constexpr int BLOCK_OTHER = NETWORK_INPUTS_BOARD / 4;   // 384
constexpr int BLOCK_HALVES = NETWORK_INPUTS_BOARD / 2;  // 768
constexpr int MATERIAL_INPUT = NETWORK_INPUTS_BOARD + 18;
constexpr int MATERIAL_EXTRA = 36;  // the material input exists with 36 extra inputs

// Drops the snapshots made with an earlier network (and anything a
// different layer width left behind).
void reset_state(NnState& s, uint32_t generation) {
  s.snapshots[0].valid = s.snapshots[1].valid = 0;
  s.snapshots[0].count = s.snapshots[1].count = 0;
  s.snapshots[0].occupied = s.snapshots[1].occupied = 0;
  memset(s.marks, 0, sizeof(s.marks));
  s.generation = generation;
}

// The second layer (networks with hidden2 > 0): each unit sums its products
// in float, in unit order, from the shared bias; plain C++ in every build,
// so that the float sums are the same everywhere.
int64_t second_layer(const Network& net, NnState& s, int bucket) {
  const int h1 = net.hidden1, h2 = net.hidden2;
  const float bias = static_cast<float>(net.tail[2]);
  for (int k = 0; k < h2; ++k) {
    const int16_t* w = net.w2 + static_cast<int64_t>(k) * net.stride;
    float v = bias;
    for (int j = 0; j < h1; ++j) v += static_cast<float>(static_cast<int32_t>(s.accumulator[j]) * w[j]);
    int y;
    if (v >= -54000000.0f) {
      float scaled = v * 0.00055555557f;
      y = static_cast<int>(scaled < 30000.0f ? scaled : 30000.0f);
      if (y < 0) y /= 32;
    } else {
      y = -937;
    }
    s.hidden2_out[k] = static_cast<int16_t>(y);
  }
  const int16_t* w3 = net.w3 + static_cast<int64_t>(bucket) * h2;
  int64_t sum = 0;
  for (int k = 0; k < h2; ++k) sum += static_cast<int32_t>(s.hidden2_out[k]) * w3[k];
  return sum;
}

}  // namespace

const char* nn_kernel_name() { return simd::active::NAME; }

int nn_input_list(const Position& pos, bool material, int16_t* out, bool& halves) {
  const int stm = pos.side & 1;
  const int mirror[2] = {(pos.king_square[WHITE] & 7) < 4 ? 7 : 0, (pos.king_square[BLACK] & 7) < 4 ? 7 : 0};
  halves = mirror[WHITE] != mirror[BLACK];
  const int flip = stm == BLACK ? 56 : 0;
  int n = 0;
  for (int c = WHITE; c <= BLACK; ++c) {
    const int block = (c == stm ? 0 : BLOCK_OTHER) + (halves ? BLOCK_HALVES : 0);
    const int transform = flip ^ mirror[c];
    for (Bitboard b = pos.pieces[c][KING]; b; b &= b - 1) out[n++] = static_cast<int16_t>(block + (lsb(b) ^ transform));
    for (int kind = PAWN; kind <= QUEEN; ++kind) {
      const int base = block + 64 * kind;
      for (Bitboard b = pos.pieces[c][kind]; b; b &= b - 1) out[n++] = static_cast<int16_t>(base + (lsb(b) ^ transform));
    }
  }
  if (material) {
    const int other = stm ^ 1;
    int m = (pos.piece_counts[stm] & 15) + pos.phase_material[stm] - (pos.piece_counts[other] & 15) -
            pos.phase_material[other];
    if (m > 16) m = 16;
    if (m < -16) m = -16;
    out[n++] = static_cast<int16_t>(MATERIAL_INPUT + m);
  }
  return n;
}

int nn_bucket(const Position& pos) {
  const int m = pos.phase_material[WHITE] > pos.phase_material[BLACK] ? pos.phase_material[WHITE]
                                                                        : pos.phase_material[BLACK];
  if (m > 25) return 0;
  if (m > 20) return 1;
  if (m > 15) return 2;
  if (m > 10) return 3;
  if (m > 5) return 4;
  if (m >= 1) return 5;
  return 6;
}

int nn_score_from_sum(int64_t sum) {
  float x = static_cast<float>(static_cast<double>(static_cast<float>(sum)) * 3.08641975308642e-7);
  // Beyond +-256 the power below would grow again (1 - x/256 < 0).
  if (x > 256.0f) x = 256.0f;
  if (x < -256.0f) x = -256.0f;
  float y = 1.0f + x * -0.00390625f;
  for (int i = 0; i < 8; ++i) y = y * y;
  const float p = 1.0f / (1.0f + y);
  if (p < 0.00001f) return -NN_SCORE_LIMIT;
  if (p > 0.99999f) return NN_SCORE_LIMIT;
  const float odds = 1.0f / p - 1.0f;
  return static_cast<int>(-166.6666717529297 * std::log(static_cast<double>(odds)));
}

int evaluate_nn(EvalThread& thread) {
  const Network& net = network;
  if (!net.values) return NN_FAILED;
  NnState& s = thread.nn;
  if (s.generation != net.generation) reset_state(s, net.generation);

  const Position& pos = thread.position;
  const int stm = pos.side & 1;
  const Bitboard occupied = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
  thread.scratch.occupied = occupied;

  bool halves = false;
  const int count = nn_input_list(pos, net.inputs_extra == MATERIAL_EXTRA, s.features, halves);
  s.feature_count = static_cast<int16_t>(count);
  s.halves = halves;

  NnSnapshot& snap = s.snapshots[stm];
  const int16_t* const w1 = net.w1;
  const int64_t stride = net.stride;
  const int16_t* subs[NN_MAX_FEATURES];
  const int16_t* adds[NN_MAX_FEATURES];
  int nsub = 0, nadd = 0;
  simd::LayerPass pass;
  if (snap.valid && popcount(occupied ^ snap.occupied) <= 8 && (snap.halves != 0) == halves &&
      thread.scratch.ply >= 3) {
    // From the snapshot: inputs it had that are gone come off, inputs that
    // are new go on; the rest is unchanged whatever squares moved.
    for (int i = 0; i < count; ++i) s.marks[s.features[i]] = 1;
    for (int i = 0; i < snap.count; ++i) {
      const int f = snap.features[i];
      if (s.marks[f]) {
        s.marks[f] = 0;
      } else {
        subs[nsub++] = w1 + f * stride;
      }
    }
    for (int i = 0; i < count; ++i) {
      const int f = s.features[i];
      if (s.marks[f]) {
        adds[nadd++] = w1 + f * stride;
        s.marks[f] = 0;
      }
    }
    pass.base = snap.values;
  } else {
    for (int i = 0; i < count; ++i) adds[nadd++] = w1 + s.features[i] * stride;
    pass.base = nullptr;
  }

  const int bucket = nn_bucket(pos);
  s.bucket = static_cast<int16_t>(bucket);
  pass.bias = net.tail[1];
  pass.subs = subs;
  pass.nsub = nsub;
  pass.adds = adds;
  pass.nadd = nadd;
  pass.pre = snap.values;
  pass.act = s.accumulator;
  pass.out_row = net.hidden2 == 0 ? net.w2 + bucket * stride : nullptr;
  pass.n = net.stride;
  int64_t sum = simd::active::layer(pass);

  snap.count = static_cast<int16_t>(count);
  snap.halves = halves;
  snap.occupied = occupied;
  memcpy(snap.features, s.features, sizeof(int16_t) * count);
  snap.valid = 1;

  if (net.hidden2 > 0) sum = second_layer(net, s, bucket);
  return nn_score_from_sum(sum);
}
