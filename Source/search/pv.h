#pragma once
// The principal-variation walk: the line stored in the transposition table
// from a position, as the console shows it.

#include "board/position.h"

// Fills line from index i on with the moves the table holds, following any
// moves already given in line first, and ends the line with 0. line needs at
// least 78 entries; the line is at most 77 moves long from index 0. The
// position is unchanged on return.
void pv_from_tt(Position& pos, int i, Move* line);
