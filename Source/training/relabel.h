#pragma once
// Deeper labels for games already played: every game of a game file is
// copied to a new file, and the positions chosen below get a new search
// score at a higher node count (the moves, the result and every other score
// stay as self-play recorded them). Self-play at 5,000 nodes per move is
// far shallower than the engine's own search in a game; searching again
// only the positions that matter most costs much less than playing deeper
// games.
//
// Which positions: those self-play would train on (not in check, no capture
// or promotion chosen, no mate score) from `min_ply` on; with
// `queens_middlegame`, only middlegame positions (more than 24 points of
// pieces besides pawns and kings on the board, N = B = 3, R = 5, Q = 9)
// with both queens on.
//
// The output is written game by game and flushed, so a run that is stopped
// resumes: the whole games already in the output are kept (a game cut off
// at its end is dropped) and as many input games are skipped.

#include <cstdint>
#include <string>

#include "board/position.h"
#include "tools/game_records.h"

struct RelabelConfig {
  std::string in, out;       // game files
  uint64_t nodes = 40000;    // per relabelled position
  std::string net = "embedded";  // network file, "embedded", or empty for the hand-crafted evaluation
  int hash_mb = 16;
  int min_ply = 16;
  bool queens_middlegame = true;
  int64_t games = -1;        // stop once the output holds this many games; -1: the whole input
  double progress_seconds = 60;
};

// Whether entry e of a game (position pos before its move, at `ply`) gets a
// new score.
bool relabel_wanted(const Position& pos, const GameEntry& e, int ply, const RelabelConfig& cfg);

struct RelabelStats {
  int64_t games_kept = 0;    // whole games found in the output at the start
  int64_t games = 0;         // games written by this run
  int64_t relabelled = 0;    // positions searched again by this run
  int64_t positions = 0;     // scored positions in the games written by this run
};

// Returns the exit status (0 done, 1 failed); messages and progress on stderr.
int run_relabel(const RelabelConfig& cfg, RelabelStats* stats = nullptr);
