#pragma once
// Perft: counts leaves of the legal move tree, one full generation per node
// and the last level counted without listing its moves.

#include "board/position.h"

// Adds the number of legal move sequences of length depth (>= 1) from the
// thread's position to thread.nodes. ply must equal thread.ply. The walk
// needs a ply record per level, so ply + depth is cut to the ply stack.
void perft(BoardThread& thread, int side, int ply, int depth);
