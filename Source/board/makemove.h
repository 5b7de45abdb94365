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
