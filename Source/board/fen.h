#pragma once
// FEN parsing and writing, castling setup, console board diagram.

#include "board/position.h"

inline constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
inline constexpr const char* MIDGAME_FEN =
    "rnb1k2r/1pq1bppp/p2p1n2/4p3/4P3/2N1BN2/PPP1BPPP/R2QK2R w KQkq -";

// Sets pos from the text and resets the owner's history stack (pos.owner must
// be set). The half-move clock and the full-move number are read when
// present (missing or malformed: 0 and 1). Always returns 0.
int set_fen(Position& pos, const char* fen);
void parse_castling(Position& pos, const char* field);
// Full-move number of the position: the set-up's number advanced by the
// moves made since (the owner's history).
int full_move_number(const Position& pos);
// Writes the FEN; with counters also the half-move clock and the full-move
// number. out needs 100 bytes.
void position_to_fen(const Position& pos, char* out, bool counters);
void print_board(const Position& pos);
// Writes the piece-placement field of a FEN (rank 8 first) for a board given
// as one piece letter per square (a1 first, 0 for an empty square) and
// returns its length. out needs 72 bytes; it is terminated.
int placement_field(const char board[64], char* out);
