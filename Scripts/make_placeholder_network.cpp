// Writes the PLACEHOLDER network built into the engine until a trained
// network replaces it: a valid network file (header 100, 1, 1536, 36, 1536,
// 0, 7) whose output is material plus a few piece-square bonuses for each
// side, with small random weights everywhere else. It plays legal,
// materialistic chess and exercises every row of the file; it is not a
// trained evaluation.
//
//   g++ -O2 -std=c++20 Scripts/make_placeholder_network.cpp -o /tmp/make_placeholder_network
//   /tmp/make_placeholder_network Networks/orvex.nn
//
// The output depends only on the fixed seed below.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int INPUTS_BOARD = 1536, INPUTS_EXTRA = 36, HIDDEN1 = 1536, HIDDEN2 = 0, BUCKETS = 7;
constexpr int INPUTS = INPUTS_BOARD + INPUTS_EXTRA;
constexpr int16_t NETWORK_ID = 100;  // the placeholder
constexpr uint64_t SEED = 0x6F72766578ULL;

// File values load as trunc(v x 0.18) in units of 1/1800, and an output sum
// of 1800^2 x 0.6 is about 100 centipawns. With an output weight of 30000
// (5400 loaded), one centipawn of a first-layer unit is 20 file units.
constexpr int CP = 20;
constexpr int OUTPUT = 30000;

uint64_t state = SEED;
uint64_t next_random() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
int random_in(int limit) { return static_cast<int>(next_random() % (2 * limit + 1)) - limit; }

// Centipawns of a piece of kind k (0 king, 1 pawn .. 5 queen) on square s,
// in its own frame (rank 0 is its first rank; its king stands on files e-h).
int material_cp(int k) {
  static const int value[6] = {0, 100, 305, 315, 490, 925};
  return value[k];
}
int bonus_cp(int k, int s) {
  const int file = s & 7, rank = s >> 3;
  const int centre = 6 - (abs(2 * file - 7) + abs(2 * rank - 7)) / 2;  // 0 on the rim .. 6 in the centre
  switch (k) {
    case 0: return rank == 0 && file >= 5 ? 20 : 0;
    case 1: {
      static const int advance[8] = {0, 0, 2, 5, 10, 20, 35, 0};
      return advance[rank] + ((file == 3 || file == 4) && (rank == 3 || rank == 4) ? 8 : 0);
    }
    case 2: return 4 * centre;
    case 3: return 2 * centre;
    case 4: return rank == 6 ? 15 : 0;
    default: return 0;
  }
}

void put16(FILE* f, int v) {
  fputc(v & 0xFF, f);
  fputc((v >> 8) & 0xFF, f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.nn\n", argv[0]);
    return 2;
  }
  std::vector<int> w1(static_cast<size_t>(INPUTS) * HIDDEN1), w2(8 * HIDDEN1);
  // Units 0-3: own material, the other side's material, own bonuses, the
  // other side's bonuses. Both pairs of blocks (kings on the same half or on
  // different halves) get the same weights. The other side's pieces are seen
  // flipped (they advance toward rank 0 of the side to move's frame).
  for (int half = 0; half < 2; ++half) {
    for (int side = 0; side < 2; ++side) {
      const int block = half * 768 + side * 384;
      for (int k = 0; k < 6; ++k) {
        for (int s = 0; s < 64; ++s) {
          const int row = block + 64 * k + s;
          const int own_frame = side == 0 ? s : s ^ 56;
          w1[static_cast<size_t>(row) * HIDDEN1 + side] = CP * material_cp(k);
          w1[static_cast<size_t>(row) * HIDDEN1 + 2 + side] = CP * bonus_cp(k, own_frame);
        }
      }
    }
  }
  for (int row = 0; row < INPUTS; ++row)
    for (int j = 4; j < HIDDEN1; ++j) w1[static_cast<size_t>(row) * HIDDEN1 + j] = random_in(150);
  for (int b = 0; b < 8; ++b) {
    w2[b * HIDDEN1 + 0] = OUTPUT;
    w2[b * HIDDEN1 + 1] = -OUTPUT;
    w2[b * HIDDEN1 + 2] = OUTPUT;
    w2[b * HIDDEN1 + 3] = -OUTPUT;
    for (int j = 4; j < HIDDEN1; ++j) w2[b * HIDDEN1 + j] = random_in(100);
  }

  FILE* f = fopen(argv[1], "wb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  const int header[7] = {NETWORK_ID, 1, INPUTS_BOARD, INPUTS_EXTRA, HIDDEN1, HIDDEN2, BUCKETS};
  for (int h : header) put16(f, h);
  const int32_t count = INPUTS * HIDDEN1 + 8 * HIDDEN1 + 8;
  put16(f, count & 0xFFFF);
  put16(f, (count >> 16) & 0xFFFF);
  for (int v : w1) put16(f, v);
  for (int v : w2) put16(f, v);
  for (int t = 0; t < 8; ++t) put16(f, 0);  // tail: first-layer bias 0
  if (fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  printf("wrote %s: %d values\n", argv[1], count);
  return 0;
}
