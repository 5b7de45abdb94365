#pragma once
// The tablebase prober's own small chess layer: a bitboard position, move
// generation without castling, making a move into a new position, and the
// check and mate tests the probes need. Positions and move lists live on the
// caller's stack, so every routine here is reentrant.

#include <cstdint>

#include "board/position.h"

// The prober's position. Type bitboards hold both colours.
struct TBPosition {
  Bitboard white, black;
  Bitboard kings, queens, rooks, bishops, knights, pawns;
  uint8_t rule50;
  uint8_t ep;    // en-passant target square, 0 for none
  uint8_t turn;  // 1 when white is to move, 0 for black
};
static_assert(std::is_trivially_copyable_v<TBPosition>);

// A prober move: to-square in bits 0-5, from-square in bits 6-11, promotion
// piece in bits 12-14 (1 queen, 2 rook, 3 bishop, 4 knight, 0 none).
using TBMove = uint16_t;
inline constexpr int TB_PROMOTE_QUEEN = 1;
inline constexpr int TB_PROMOTE_ROOK = 2;
inline constexpr int TB_PROMOTE_BISHOP = 3;
inline constexpr int TB_PROMOTE_KNIGHT = 4;

inline constexpr int tb_move_to(TBMove m) { return m & 63; }
inline constexpr int tb_move_from(TBMove m) { return (m >> 6) & 63; }
inline constexpr int tb_move_promotes(TBMove m) { return (m >> 12) & 7; }
inline constexpr TBMove tb_make_move(int from, int to, int promotes = 0) {
  return static_cast<TBMove>(to | (from << 6) | (promotes << 12));
}

// Room for every move of a position of up to seven pieces, with margin; the
// generators never write more than this many entries.
inline constexpr int TB_MAX_MOVES = 256;

inline Bitboard tb_occupied(const TBPosition& pos) { return pos.white | pos.black; }
inline Bitboard tb_side_pieces(const TBPosition& pos, int white) { return white ? pos.white : pos.black; }

// Captures (en passant and capturing promotions included) and all moves of
// the side to move, pseudo-legal; the opponent's king is never a target.
// Both return the end of the written list.
TBMove* tb_gen_captures(const TBPosition& pos, TBMove* list);
TBMove* tb_gen_moves(const TBPosition& pos, TBMove* list);

// Makes move on pos into *out (the other side to move, rule50 reset by
// captures and pawn moves and raised otherwise, ep set after a double pawn
// step). Returns true when the mover's king is not attacked afterwards.
bool tb_do_move(const TBPosition& pos, TBMove move, TBPosition* out);

bool tb_in_check(const TBPosition& pos);
bool tb_is_capture(const TBPosition& pos, TBMove move);  // en passant included
bool tb_is_en_passant(const TBPosition& pos, TBMove move);
bool tb_is_pawn_move(const TBPosition& pos, TBMove move);
bool tb_has_legal_move(const TBPosition& pos);
bool tb_is_mate(const TBPosition& pos);

// Builds the prober's position from an engine position, with the given
// fifty-move counter. Returns false for positions the tables cannot hold:
// not exactly one king per side, the side not to move in check, a pawn on
// the first or last rank, or an en-passant square that no double step can
// have made.
bool tb_position_from(const Position& pos, int rule50, TBPosition* out);
