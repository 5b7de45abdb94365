#pragma once
// Scored games in PGN to training records (or to compact games, for an
// output named *.games). Each game starts from its FEN tag
// (or the start position); every move whose comment begins with the mover's
// score in pawns ("{+0.35/6 0.006s}") gives a record of the position before
// it, with the game result from the Result tag. The same positions are left
// out as in self-play data: side to move in check, a capture or promotion
// played, a mate score.

#include <cstdint>
#include <cstdio>
#include <string>

struct PgnStats {
  int64_t games = 0;         // games read
  int64_t games_used = 0;    // games with a result and a sound start
  int64_t bad_games = 0;     // unsound start position or a move that does not parse
  int64_t positions = 0;     // records written
  int64_t in_check = 0, tactical = 0, mate = 0, unscored = 0;
};

// The mover's score in centipawns from a comment's text. Returns 1 with
// *cp set, 2 for a mate score, 0 when the comment holds no score.
int comment_score(const char* text, int* cp);

// Converts a whole PGN stream; the engine session must be started (moves
// are read and positions evaluated with the engine). as_games: write each
// game in the compact game format (every move, scored where its comment has
// a score) instead of training records. Returns false when writing fails.
bool convert_pgn(FILE* in, FILE* out, PgnStats& stats, bool as_games = false);

int run_pgn2bin(const std::string& pgn_path, const std::string& out_path);
