#pragma once
// The engine library brought up inside a training program: the shared
// tables, the settings, a hash table and the evaluation, prepared the way the
// engine's own start-up prepares them, for one-thread searches run directly
// on the calling thread (as the engine's -pbench does). The engine keeps its
// search state in globals, so one process holds one session.

#include <cstdint>

#include "board/position.h"

struct SearchThread;

// Brings the engine up once per process with a hash table of hash_mb
// megabytes, quiet (no search output), no tablebases, no book, contempt off.
// net_file null: the hand-crafted evaluation; otherwise the network file is
// loaded through the engine's loader. Returns the game record (the thread
// whose position the searches start from), or nullptr on failure with a
// message on stderr.
SearchThread* start_engine_session(int hash_mb, const char* net_file);

// Loads a network file through the engine's own loader and switches the
// evaluation to it. False (with a message on stderr) when the file cannot be
// loaded or the engine has no network code yet.
bool load_engine_network(const char* path);

struct SearchOutcome {
  int score;      // for the side to move of the searched position
  Move best;      // 0 when the position has no legal move
  uint64_t nodes;
};

// One search of the game record's position, stopped after about `nodes`
// nodes (never before depth 2 is complete).
SearchOutcome search_fixed_nodes(uint64_t nodes);

// Plays m on the game record's position. The record stays at the root, so
// the next search starts from the new position with m in its history.
void play_game_move(Move m);

// Forget everything earlier searches left behind (hash table, thread 0's
// evaluation and pawn caches), so that a game plays the same moves whatever
// was searched before it.
void clear_search_memory();

// The engine's static evaluation of the game record's position for its side
// to move (not in check), through the evaluation entry the search uses.
int static_score();
