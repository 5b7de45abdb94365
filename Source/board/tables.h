#pragma once
// Read-only geometry, attack and hash-key tables, built once at start-up
// (init_tables, generate_keys), plus bit-scan helpers.

#include "board/position.h"

enum Direction { DIR_N = 0, DIR_S, DIR_E, DIR_W, DIR_NE, DIR_NW, DIR_SE, DIR_SW };

// The square tables have one extra, empty entry for the no-square value 64,
// so a lookup with a missing king square (a FEN without a king) reads "no
// attack" instead of running past the table.
extern Bitboard between[65][65];
extern Bitboard king_attacks[65];
extern Bitboard knight_attacks[65];
extern Bitboard pawn_attacks[2][65];
extern Bitboard rook_pseudo[65];
extern Bitboard bishop_pseudo[65];
extern Bitboard ray[8][65];
extern Bitboard rank_neighbours[65];
extern uint8_t msb8[256];
extern HashKey zobrist[16][64];  // the key table Z[code][square]

inline constexpr int pawn_push[2] = {8, -8};
inline constexpr int home_rank_start[2] = {0, 56};
inline constexpr int32_t count_unit[8] = {0, 1, 16, 256, 4096, 65536, 0, 0};
inline constexpr int16_t phase_unit[8] = {0, 0, 3, 3, 5, 10, 0, 0};

inline int lsb(Bitboard b) { return __builtin_ctzll(b); }
inline int msb(Bitboard b) { return 63 - __builtin_clzll(b); }
inline int popcount(Bitboard b) { return __builtin_popcountll(b); }
inline Bitboard square_bit(int sq) { return Bitboard(1) << sq; }
// Bit 32 of a key carries the side to move and nothing else.
inline HashKey set_key_side(HashKey key, int side) {
  return (key & ~(HashKey(1) << 32)) | (HashKey(side & 1) << 32);
}

// Builds the geometry tables; cheap and idempotent.
void init_tables();
// Fills the key table; prints "bad hashcode" for a key within Hamming
// distance 5 of an earlier one (never happens with the fixed seeds).
void generate_keys();
void compute_keys(Position& pos);
