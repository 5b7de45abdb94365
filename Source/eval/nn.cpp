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
  s.generation = generation;
}

// Each king's half: 7 (its colour's squares are mirrored) when it stands on
// files a-d, else 0.
inline int king_mirror(const Position& pos, int c) { return (pos.king_square[c] & 7) < 4 ? 7 : 0; }

// The input list of a board given by its piece sets, from the side to move
// stm's point of view, in the order the first layer adds it; material is
// the material input or -1.
int input_list(const Bitboard (&pieces)[2][8], const int (&mirror)[2], int stm, int material, int16_t* out) {
  const bool halves = mirror[WHITE] != mirror[BLACK];
  const int flip = stm == BLACK ? 56 : 0;
  int n = 0;
  for (int c = WHITE; c <= BLACK; ++c) {
    const int block = (c == stm ? 0 : BLOCK_OTHER) + (halves ? BLOCK_HALVES : 0);
    const int transform = flip ^ mirror[c];
    for (Bitboard b = pieces[c][KING]; b; b &= b - 1) out[n++] = static_cast<int16_t>(block + (lsb(b) ^ transform));
    for (int kind = PAWN; kind <= QUEEN; ++kind) {
      const int base = block + 64 * kind;
      for (Bitboard b = pieces[c][kind]; b; b &= b - 1) out[n++] = static_cast<int16_t>(base + (lsb(b) ^ transform));
    }
  }
  if (material >= 0) out[n++] = static_cast<int16_t>(material);
  return n;
}

// The material input of a position: the side to move's pawns and phase
// material less the other side's, held within -16..16.
int material_input(const Position& pos) {
  const int stm = pos.side & 1, other = stm ^ 1;
  int m = (pos.piece_counts[stm] & 15) + pos.phase_material[stm] - (pos.piece_counts[other] & 15) -
          pos.phase_material[other];
  if (m > 16) m = 16;
  if (m < -16) m = -16;
  return MATERIAL_INPUT + m;
}

// The rows that turn the snapshot's first layer into the current one when
// both kings stand on the halves they stood on then: every input keeps its
// index, so the inputs that changed are the pieces of the squares that
// changed. Walking colour, kind and rising square yields them in list
// order: the rows to take off in the snapshot's list order, the rows to put
// on in the current one, as the list comparison below gives them.
void changed_rows(const NnSnapshot& snap, const Position& pos, int material, const int16_t* w1, int64_t stride,
                  const int16_t** subs, int& nsub, const int16_t** adds, int& nadd) {
  const int stm = pos.side & 1;
  const int flip = stm == BLACK ? 56 : 0;
  const int upper = snap.halves ? BLOCK_HALVES : 0;
  for (int c = WHITE; c <= BLACK; ++c) {
    const Bitboard* before = snap.pieces[c];
    const Bitboard* now = pos.pieces[c];
    // Bit t set: the pieces of type t moved. Most updates touch one or two
    // kinds, so only those are walked.
    unsigned changed = 0;
    for (int t = PAWN; t <= KING; ++t) changed |= static_cast<unsigned>(before[t] != now[t]) << t;
    if (!changed) continue;
    const int block = (c == stm ? 0 : BLOCK_OTHER) + upper;
    const int transform = flip ^ snap.mirror[c];
    // The king's inputs come first (kind 0), then pawns to queens.
    changed = ((changed >> KING) & 1) | (changed & ~(1u << KING));
    for (; changed; changed &= changed - 1) {
      const int kind = __builtin_ctz(changed);
      const int type = kind == 0 ? KING : kind;
      const int base = block + 64 * kind;
      for (Bitboard b = before[type] & ~now[type]; b; b &= b - 1) subs[nsub++] = w1 + (base + (lsb(b) ^ transform)) * stride;
      for (Bitboard b = now[type] & ~before[type]; b; b &= b - 1) adds[nadd++] = w1 + (base + (lsb(b) ^ transform)) * stride;
    }
  }
  if (material != snap.material) {
    subs[nsub++] = w1 + snap.material * stride;
    adds[nadd++] = w1 + material * stride;
  }
}

// The same rows when a king changed halves since the snapshot (and the
// other did too, the halves flag being the same): inputs of the mirrored
// colours move, and only comparing the two input lists tells which stay.
void compared_rows(const NnSnapshot& snap, const Position& pos, const int (&mirror)[2], int material,
                   const int16_t* w1, int64_t stride, const int16_t** subs, int& nsub, const int16_t** adds,
                   int& nadd) {
  const int stm = pos.side & 1;
  const int old_mirror[2] = {snap.mirror[WHITE], snap.mirror[BLACK]};
  int16_t before[NN_MAX_FEATURES], now[NN_MAX_FEATURES];
  const int nbefore = input_list(snap.pieces, old_mirror, stm, snap.material, before);
  const int nnow = input_list(pos.pieces, mirror, stm, material, now);
  uint64_t in_now[(NN_MARKS + 63) / 64] = {};
  uint64_t in_before[(NN_MARKS + 63) / 64] = {};
  for (int i = 0; i < nnow; ++i) in_now[now[i] >> 6] |= uint64_t{1} << (now[i] & 63);
  for (int i = 0; i < nbefore; ++i) in_before[before[i] >> 6] |= uint64_t{1} << (before[i] & 63);
  for (int i = 0; i < nbefore; ++i)
    if (!(in_now[before[i] >> 6] >> (before[i] & 63) & 1)) subs[nsub++] = w1 + before[i] * stride;
  for (int i = 0; i < nnow; ++i)
    if (!(in_before[now[i] >> 6] >> (now[i] & 63) & 1)) adds[nadd++] = w1 + now[i] * stride;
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
  const int mirror[2] = {king_mirror(pos, WHITE), king_mirror(pos, BLACK)};
  halves = mirror[WHITE] != mirror[BLACK];
  return input_list(pos.pieces, mirror, pos.side & 1, material ? material_input(pos) : -1, out);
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

int nn_score_formula(int64_t sum) {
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

namespace {

// The score is a rising step function of the sum: every step of the
// formula is a monotone rounding of the one before, and it reaches the
// clamps at sums of about -3.82e7 and +3.65e7. Between SCORE_LOW and
// SCORE_HIGH the sums are cut into buckets of 8192, narrower than the
// shortest run of one score (about 10,000 sums), so a bucket holds at most
// one step: its score at the start, and where in it the score becomes the
// next bucket's starting score. Below and above, the clamps.
constexpr int64_t SCORE_LOW = -(int64_t{38} << 20);  // -39,845,888
constexpr int64_t SCORE_HIGH = int64_t{36} << 20;    // 37,748,736
constexpr int SCORE_BUCKET_BITS = 13;
constexpr int SCORE_BUCKET = 1 << SCORE_BUCKET_BITS;
constexpr int SCORE_BUCKETS = static_cast<int>((SCORE_HIGH - SCORE_LOW) >> SCORE_BUCKET_BITS);

struct ScoreBucket {
  int16_t score;  // at the bucket's first sum
  uint16_t step;  // offset of the first sum with the next bucket's score (SCORE_BUCKET: none)
};

struct ScoreTable {
  ScoreBucket buckets[SCORE_BUCKETS + 1];  // the last one starts at SCORE_HIGH
};

ScoreTable build_score_table() {
  ScoreTable t;
  int start = nn_score_formula(SCORE_LOW);
  for (int b = 0; b < SCORE_BUCKETS; ++b) {
    const int64_t first = SCORE_LOW + (static_cast<int64_t>(b) << SCORE_BUCKET_BITS);
    const int next = nn_score_formula(first + SCORE_BUCKET);
    int low = 0, high = SCORE_BUCKET;  // the formula gives start at low, next from high on
    while (next != start && high - low > 1) {
      const int mid = (low + high) / 2;
      (nn_score_formula(first + mid) == start ? low : high) = mid;
    }
    t.buckets[b] = {static_cast<int16_t>(start), static_cast<uint16_t>(high)};
    start = next;
  }
  t.buckets[SCORE_BUCKETS] = {static_cast<int16_t>(start), SCORE_BUCKET};
  return t;
}

}  // namespace

int nn_score_from_sum(int64_t sum) {
  if (sum < SCORE_LOW) return -NN_SCORE_LIMIT;
  if (sum >= SCORE_HIGH) return NN_SCORE_LIMIT;
  // Built on first use (thread-safe); about 70,000 runs of the formula.
  static const ScoreTable table = build_score_table();
  const uint64_t offset = static_cast<uint64_t>(sum - SCORE_LOW);
  const ScoreBucket* b = &table.buckets[offset >> SCORE_BUCKET_BITS];
  return (offset & (SCORE_BUCKET - 1)) < b->step ? b->score : b[1].score;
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

  const int mirror[2] = {king_mirror(pos, WHITE), king_mirror(pos, BLACK)};
  const bool halves = mirror[WHITE] != mirror[BLACK];
  const int material = net.inputs_extra == MATERIAL_EXTRA ? material_input(pos) : -1;
  s.halves = halves;

  NnSnapshot& snap = s.snapshots[stm];
  const int16_t* const w1 = net.w1;
  const int64_t stride = net.stride;
  const int16_t* subs[NN_MAX_FEATURES];
  const int16_t* adds[NN_MAX_FEATURES];
  int nsub = 0, nadd = 0;
  simd::LayerPass pass;
  const Bitboard snap_occupied = snap.pieces[WHITE][0] | snap.pieces[BLACK][0];
  if (snap.valid && popcount(occupied ^ snap_occupied) <= 8 && (snap.halves != 0) == halves &&
      thread.scratch.ply >= 3) {
    // From the snapshot: inputs it had that are gone come off, inputs that
    // are new go on; the rest is unchanged whatever squares moved.
    if (snap.mirror[WHITE] == mirror[WHITE] && snap.mirror[BLACK] == mirror[BLACK])
      changed_rows(snap, pos, material, w1, stride, subs, nsub, adds, nadd);
    else
      compared_rows(snap, pos, mirror, material, w1, stride, subs, nsub, adds, nadd);
    pass.base = snap.values;
  } else {
    int16_t list[NN_MAX_FEATURES];
    const int count = input_list(pos.pieces, mirror, stm, material, list);
    for (int i = 0; i < count; ++i) adds[nadd++] = w1 + list[i] * stride;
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
  pass.act = s.store_activated || net.hidden2 > 0 ? s.accumulator : nullptr;
  pass.out_row = net.hidden2 == 0 ? net.w2 + bucket * stride : nullptr;
  pass.n = net.stride;
  int64_t sum = simd::active::layer(pass);

  memcpy(snap.pieces, pos.pieces, sizeof(snap.pieces));
  snap.material = static_cast<int16_t>(material);
  snap.mirror[WHITE] = static_cast<uint8_t>(mirror[WHITE]);
  snap.mirror[BLACK] = static_cast<uint8_t>(mirror[BLACK]);
  snap.halves = halves;
  snap.valid = 1;

  if (net.hidden2 > 0) sum = second_layer(net, s, bucket);
  return nn_score_from_sum(sum);
}
