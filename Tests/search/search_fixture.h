#pragma once
// Shared set-up for the search tests: tables, evaluation parameters, the
// game record and a small hash table, plus a helper that runs one complete
// search the way the protocol layer does (PrepareSearch, search_master).

#include <gtest/gtest.h>

#include <string>

#include "board/position.h"

struct SearchThread;

namespace search_test {

// One-time process set-up; returns the game record.
SearchThread* init_engine();

// Default settings for a quiet, deterministic search: 1 thread, 16 MB hash,
// no info output, no time limit.
void reset_settings();

// Set the game record to a FEN.
void set_game(const char* fen);

// Run a complete search on the game record (PrepareSearch + search_master on
// this thread) and return the published best move.
Move run_search();

// Clear the table and run run_search() from a fresh generation.
Move run_fresh_search();

// Coordinate text of a move in the game position.
std::string move_text(Move m);

// Parse "e2e4" style text against the game position's legal moves.
Move find_move(const char* coord);

}  // namespace search_test
