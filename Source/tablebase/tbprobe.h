#pragma once
// Tablebase probes: the win/draw/loss probe with captures and en passant
// resolved, the distance-to-zeroing probe, the probe of the main search and
// the root probe that proposes a move. All of them are reentrant and
// allocate nothing; a table file is mapped on its first probe.
//
// WDL values for the side to move: -2 loss, -1 loss saved by the fifty-move
// rule, 0 draw, 1 win spoilt by the fifty-move rule, 2 win. The engine-side
// routines pass them on as 0..4 (value + 2), -1 for "no result".

#include "board/position.h"
#include "tablebase/tbchess.h"

// WDL probe of the main search at the given remaining depth: -1 (no result:
// castling rights, too many pieces, not enough depth, no table) or 0..4.
int search_wdl(Position& pos, int depth);

// The remaining depth the search probe needs for a position of n pieces:
// the small-table depth up to five pieces, SyzygyProbeDepth6 for six, the
// seven-piece depth for seven.
int tb_probe_depth(int pieces);

// WDL value of a position for the side to move, with captures and en
// passant resolved but no depth rules (the offline tools' probe): -1 (no
// table, castling rights, too many pieces) or 0..4.
int probe_position_wdl(Position& pos);

// Distance-to-zeroing value of a position (signed like its WDL value, 0
// for a draw), its fifty-move counter ignored. Returns false when there is
// no result.
bool probe_position_dtz(Position& pos, int* dtz);

// Root probe: -1 (no result) or WDL 0..4 after the fifty-move counter of the
// position, with the move it proposes and its distance to a zeroing move.
int root_probe(Position& pos, Move* move, int* distance);

// What a legal move of the position keeps of the tablebase result: its WDL
// 0..4 for the mover after the fifty-move counter, as root_probe scores
// moves; -1 without a result.
int root_move_wdl(Position& pos, Move move);

// The prober's own probes. *success: 0 no result; probe_wdl also gives 2
// when the value comes from a capture (or en-passant capture) that must be
// played, 1 otherwise.
int probe_wdl(const TBPosition& pos, int* success);
int probe_dtz(const TBPosition& pos, int* success);

// Material key of a position (colours exchanged when mirror is set).
uint64_t material_key(const TBPosition& pos, bool mirror);
