#pragma once
// Moves to text (coordinates, SAN) and text to moves.

#include "board/position.h"

// out needs 16 bytes.
void move_to_coord(const Position& pos, int side, Move move, char* out);
// Each buffer needs 16 bytes.
void move_to_san(Position& pos, Move move, char* coord, char* san, char* san_file, char* san_square);
// Parses text (modified in place) against the legal moves of `game`, the main
// game position. Returns 1 and the move when exactly one legal move matches.
// The text is cut at its first "+", "#", "!" or "?" (Nf3+, Ra8#, e4!?).
int parse_move(Position& game, char* text, Move* result);
