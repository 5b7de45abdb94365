#pragma once
// Make and unmake moves, null moves, legality and the draw test.

#include "board/position.h"

void make_move(Position& pos, Move move);
void unmake_move(Position& pos);
// The search's null move: pushes an entry with move 0, flips the side,
// clears the en-passant square, raises ply.
void make_null_move(Position& pos);
void unmake_null_move(Position& pos);
int is_legal(Position& pos, int side, Move move);
int is_draw(Position& pos, int plies_since_root);
// The king of `side` is attacked (least_attacker form).
bool in_check(const Position& pos, int side);

// True for a position the engine can search: one king per side, at most 16
// pieces and 8 pawns per side, no pawn on the first or last rank, and the
// side not to move not in check. Positions read from outside (FEN, EPD, PGN,
// training records) are checked with it before they are searched or probed.
bool position_is_sound(const Position& pos);
