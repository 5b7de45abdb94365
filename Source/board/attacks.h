#pragma once
// Attack questions on a position: sliding attacks, attacked squares, least
// valuable attackers, static exchange, move classification.

#include "board/position.h"

inline constexpr int see_value[8] = {0, 100, 340, 340, 540, 1040, 10000, 0};
inline constexpr int coarse_value[8] = {0, 1, 3, 3, 5, 10, 99, 0};

// Sliding attacks, up to and including the first occupied square in each
// direction. They are table lookups (multiply-shift hashing of the relevant
// occupancy, tables filled from the ray walk at start-up by init_tables), so
// square 64 is allowed and attacks nothing.
struct SliderMagic {
  const Bitboard* attacks;
  Bitboard mask;
  Bitboard magic;
  unsigned shift;
};
extern SliderMagic bishop_magics[65];
extern SliderMagic rook_magics[65];

#ifdef __BMI2__
// With BMI2 the relevant occupancy bits are extracted directly.
inline Bitboard bishop_attacks(int square, Bitboard occupancy) {
  const SliderMagic& m = bishop_magics[square];
  return m.attacks[__builtin_ia32_pext_di(occupancy, m.mask)];
}
inline Bitboard rook_attacks(int square, Bitboard occupancy) {
  const SliderMagic& m = rook_magics[square];
  return m.attacks[__builtin_ia32_pext_di(occupancy, m.mask)];
}
#else
inline Bitboard bishop_attacks(int square, Bitboard occupancy) {
  const SliderMagic& m = bishop_magics[square];
  return m.attacks[((occupancy & m.mask) * m.magic) >> m.shift];
}
inline Bitboard rook_attacks(int square, Bitboard occupancy) {
  const SliderMagic& m = rook_magics[square];
  return m.attacks[((occupancy & m.mask) * m.magic) >> m.shift];
}
#endif
inline Bitboard queen_attacks(int square, Bitboard occupancy) {
  return bishop_attacks(square, occupancy) | rook_attacks(square, occupancy);
}

// The same attack sets computed from the rays alone (used to fill the
// lookup tables, and by tests as the reference).
Bitboard bishop_attacks_rays(int square, Bitboard occupancy);
Bitboard rook_attacks_rays(int square, Bitboard occupancy);
// Builds the slider lookup tables; init_tables calls it after the rays.
void init_slider_tables();
int is_attacked(const Position& pos, int square, int colour);
int least_attacker(const Position& pos, int square, int colour, Bitboard occupancy);
int least_attacker_occ(const Position& pos, int square, int colour, Bitboard occupancy);
int see(const Position& pos, int side, int from, int to);
// see(pos, side, from, to) >= threshold for a from-square (not 64), with the
// exchange walked only as far as the answer needs.
bool see_at_least(const Position& pos, int side, int from, int to, int threshold);
int see_gain(const Position& pos, int side, int square, int type, Bitboard occupancy);
bool see_safe(const Position& pos, Move move);
// Bit values: 1 capture, 2 check, 0x20/0x28/0x30 advanced pawn.
int classify_move(Position& pos, int side, const MoveEntry& entry);
