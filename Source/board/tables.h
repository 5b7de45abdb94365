#pragma once
// Read-only geometry, attack and hash-key tables, built once at start-up
// (init_tables, generate_keys), plus bit-scan helpers.

#include "board/position.h"

enum Direction { DIR_N = 0, DIR_S, DIR_E, DIR_W, DIR_NE, DIR_NW, DIR_SE, DIR_SW };

extern Bitboard between[64][64];
extern Bitboard king_attacks[64];
extern Bitboard knight_attacks[64];
extern Bitboard pawn_attacks[2][64];
extern Bitboard rook_pseudo[64];
extern Bitboard bishop_pseudo[64];
extern Bitboard ray[8][64];
extern Bitboard rank_neighbours[64];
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

void init_tables();
void generate_keys();
void compute_keys(Position& pos);
