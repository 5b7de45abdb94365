/*
 * Builds the lookup tables for geometry and hashing, and computes a position's keys from scratch.
 * init_tables walks the eight directions from each square and fills between, ray and the
 * pseudo-attacks from that one walk. generate_keys must have filled zobrist before compute_keys
 * combines its entries.
 */
#include "board/tables.h"

#include "board/attacks.h"

#include "core/output.h"

Bitboard between[65][65];
Bitboard king_attacks[65];
Bitboard knight_attacks[65];
Bitboard pawn_attacks[2][65];
Bitboard rook_pseudo[65];
Bitboard bishop_pseudo[65];
Bitboard ray[8][65];
Bitboard rank_neighbours[65];
uint8_t msb8[256];
HashKey zobrist[16][64];

namespace {

// Indexed in the order of the Direction enum. The four straight directions must come first, since
// init_tables splits rook from bishop lines at d < 4.
constexpr int dir_file[8] = {0, 0, 1, -1, 1, -1, 1, -1};
constexpr int dir_rank[8] = {1, -1, 0, 0, 1, 1, -1, -1};

bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// File and rank are tested separately so that steps cannot wrap: one step east of h1 is dropped
// instead of landing on a2.
Bitboard steps(int sq, const int (*deltas)[2], int count) {
  Bitboard b = 0;
  int f = sq & 7, r = sq >> 3;
  for (int i = 0; i < count; i++) {
    int nf = f + deltas[i][0], nr = r + deltas[i][1];
    if (on_board(nf, nr)) b |= square_bit(8 * nr + nf);
  }
  return b;
}

}  // namespace

void init_tables() {
  static const int king_deltas[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  static const int knight_deltas[8][2] = {{-2, -1}, {-1, -2}, {1, -2}, {2, -1}, {-2, 1}, {-1, 2}, {1, 2}, {2, 1}};
  static const int white_pawn[2][2] = {{-1, 1}, {1, 1}};
  static const int black_pawn[2][2] = {{-1, -1}, {1, -1}};

  // Pairs that share no line keep this 0, the same value as adjacent squares.
  for (int a = 0; a < 65; a++)
    for (int b = 0; b < 65; b++) between[a][b] = 0;
  for (int d = 0; d < 8; d++) ray[d][64] = 0;
  king_attacks[64] = knight_attacks[64] = rook_pseudo[64] = bishop_pseudo[64] = 0;
  pawn_attacks[0][64] = pawn_attacks[1][64] = rank_neighbours[64] = 0;

  for (int sq = 0; sq < 64; sq++) {
    int f = sq & 7, r = sq >> 3;
    king_attacks[sq] = steps(sq, king_deltas, 8);
    knight_attacks[sq] = steps(sq, knight_deltas, 8);
    pawn_attacks[WHITE][sq] = steps(sq, white_pawn, 2);
    pawn_attacks[BLACK][sq] = steps(sq, black_pawn, 2);
    rank_neighbours[sq] = (f > 0 ? square_bit(sq - 1) : 0) | (f < 7 ? square_bit(sq + 1) : 0);
    rook_pseudo[sq] = bishop_pseudo[sq] = 0;
    for (int d = 0; d < 8; d++) {
      Bitboard path = 0;
      int nf = f + dir_file[d], nr = r + dir_rank[d];
      while (on_board(nf, nr)) {
        int to = 8 * nr + nf;
        // Stored before the target is added to path: from a1 to d1 it holds b1 and c1, or 0x6.
        between[sq][to] = path;  // squares strictly between sq and to
        path |= square_bit(to);
        nf += dir_file[d];
        nr += dir_rank[d];
      }
      ray[d][sq] = path;
      if (d < 4)
        rook_pseudo[sq] |= path;
      else
        bishop_pseudo[sq] |= path;
    }
  }
  msb8[0] = 0;
  for (int v = 1; v < 256; v++) {
    int m = 0;
    while ((v >> (m + 1)) != 0) m++;
    msb8[v] = static_cast<uint8_t>(m);
  }
  init_slider_tables();
}

void generate_keys() {
  // Fixed non-zero seeds give the same keys on each run; a stream seeded with 0 would stay at 0.
  uint32_t z = 1, w = 1;
  auto step = [&]() {
    z = 36969u * (z & 0xFFFFu) + (z >> 16);
    w = 18000u * (w & 0xFFFFu) + (w >> 16);
    return (z << 16) + w;
  };
  HashKey* keys = &zobrist[0][0];
  for (int i = 0; i < 1024; i++) {
    HashKey candidate;
    do {
      // Two separate statements fix the order of the draws, and with it the key values.
      uint64_t high = step();
      uint64_t low = step();
      candidate = (high << 32) | low;
    } while (popcount(candidate) < 24);
    keys[i] = candidate;
    for (int j = 0; j < i; j++) {
      if (popcount(keys[j] ^ candidate) <= 5) {
        OutputLine("bad hashcode");
        break;
      }
    }
  }
}

void compute_keys(Position& pos) {
  HashKey key = 0;
  uint64_t pawn_key = 0;
  for (int sq = 0; sq < 64; sq++) {
    int code = pos.board[sq];
    if (!code) continue;
    key ^= zobrist[code][sq];
    if (piece_type(code) == PAWN) pawn_key ^= zobrist[code][sq];
  }
  // Code 0 means an empty square, so row 0 is free for en passant and castling. Rights use indices
  // 0 to 15, below the en passant squares of the third and sixth ranks.
  if (pos.ep_square != NO_SQUARE) key ^= zobrist[0][pos.ep_square];
  key ^= zobrist[0][pos.castle_rights & 15];
  // Comes last because it overwrites bit 32, discarding whatever the XORs left there.
  pos.key = set_key_side(key, pos.side);
  pos.pawn_key = pawn_key;
}
