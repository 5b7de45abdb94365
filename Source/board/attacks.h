#pragma once
// Attack questions on a position: sliding attacks, attacked squares, least
// valuable attackers, static exchange, move classification.

#include "board/position.h"

inline constexpr int see_value[8] = {0, 100, 340, 340, 540, 1040, 10000, 0};
inline constexpr int coarse_value[8] = {0, 1, 3, 3, 5, 10, 99, 0};

Bitboard bishop_attacks(int square, Bitboard occupancy);
Bitboard rook_attacks(int square, Bitboard occupancy);
int is_attacked(const Position& pos, int square, int colour);
int least_attacker(const Position& pos, int square, int colour, Bitboard occupancy);
int least_attacker_occ(const Position& pos, int square, int colour, Bitboard occupancy);
int see(const Position& pos, int side, int from, int to);
int see_gain(const Position& pos, int side, int square, int type, Bitboard occupancy);
bool see_safe(const Position& pos, Move move);
// Bit values: 1 capture, 2 check, 0x20/0x28/0x30 advanced pawn.
int classify_move(Position& pos, int side, const MoveEntry& entry);
