#pragma once
// The UCI command handler.

#include "board/position.h"

// Processes one input line (the log echo, then one command).
void HandleUciLine(const char* line);

// Ends a running search without a report: prints "killing search", stops
// the search and waits for it, then clears the stop flag and the state word.
// Options set during the search are applied afterwards.
void search_kill();

// Applies the options that setoption received while a search ran (the
// driver calls it after each report, search_kill after each kill).
void apply_pending_options();

// Records the limits the command line set (fixed_time: -t or -n was given),
// which every UCI `go` starts from.
void remember_command_line_limits(bool fixed_time);

// Builds a Move from coordinate text ("e2e4", "e7e8q", "e1g1" or "e1h1" for
// castling) on pos. Returns MOVE_NONE when the text is not four square
// characters.
Move coord_to_move(const Position& pos, const char* text);

// Sets the game record from a FEN. A position that is not sound is refused:
// the game becomes the start position and the refusal is reported. Returns
// false when the FEN was refused.
bool set_game_position(const char* fen);

// The longest game the game record takes: a search copies the history and
// adds up to a full ply stack of moves to it.
inline constexpr int MAX_GAME_PLIES = HISTORY_CAPACITY - PLY_STACK_SIZE - 2;

// Makes the moves of a space-separated coordinate list on the game record.
// Stops at the first text that is not a legal move of the position reached,
// and when the history stack is full.
void play_move_list(const char* text);
