#pragma once
// Endgame tablebase probes used by the search. Until the tablebase files are
// supported these answer "no result" (-1) for every position, so the search
// and the root handle tablebase positions like any other.

#include "board/position.h"

// WDL probe of the main search: -1 (no result) or 0..4 (loss, blessed loss,
// draw, cursed win, win) for the side to move, at the given remaining depth.
int search_wdl(Position& pos, int depth);

// WDL value of a position for the side to move, with captures and en
// passant resolved but no depth rules (the offline tools' probe): -1 (no
// table, castling rights, too many pieces) or 0..4.
int probe_position_wdl(Position& pos);

// Root probe: -1 (no result) or WDL 0..4, with the move it proposes and its
// distance to a zeroing move.
int root_probe(Position& pos, Move* move, int* distance);
