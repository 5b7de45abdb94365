#pragma once
// Pseudo-legal move generation into caller storage, in a fixed order.

#include "board/position.h"

MoveEntry* gen_captures(const Position& pos, int side, MoveEntry* out, int target);
MoveEntry* gen_promotions(const Position& pos, int side, MoveEntry* out, bool under_promotions);
MoveEntry* gen_seventh_pushes(const Position& pos, int side, MoveEntry* out);
MoveEntry* gen_quiets(const Position& pos, int side, MoveEntry* out, int target);
// All moves into the current ply's list (owner's ply_stack[ply].list_start),
// terminated; sets that ply's cursor and the next two plies' list starts.
// Returns the list start.
MoveEntry* gen_all(Position& pos);
bool is_valid_hash_move(Position& pos, Move move);
