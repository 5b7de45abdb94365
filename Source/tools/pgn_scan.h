#pragma once
// PGN scanning (-scan_pgn1 .. -scan_pgn4): reads games whose moves carry
// engine evaluations in comments and writes, per mode, an annotated game
// listing with suspected mistakes (1), position/evaluation/result lines (2),
// best-move lines (3) or rook-and-pawn endgame lines (4).

#include <cstdint>
#include <cstdio>
#include <string>

#include "board/position.h"

inline constexpr int PGN_MAX_MOVES = 790;  // half-moves kept per game
inline constexpr int MOVE_TEXT_SIZE = 8;   // 7 characters and the terminator
inline constexpr size_t MAX_COMMENT = 1024;

// What is known of a move's evaluation.
enum EvalState : uint8_t {
  EVAL_KNOWN,       // read from the comment after the move
  EVAL_NO_COMMENT,  // no comment followed the move
  EVAL_UNREADABLE,  // a comment followed but held no evaluation
};

// One half-move as written in the game: its text (longer tokens are cut to
// 7 characters) and its evaluation in centipawns from the mover's view.
struct ScannedMove {
  char text[MOVE_TEXT_SIZE];
  int16_t eval;
  uint8_t state;  // EvalState; eval is meaningful only for EVAL_KNOWN
};

// The evaluation a comment holds. white_move: the comment follows a move of
// white; convention: the file's "/" scores are from white's view. Returns
// EVAL_KNOWN with *value set (clamped to 16 bits), or EVAL_UNREADABLE.
//   "book"         0
//   "eval N"       N, from white's view (negated after black moves)
//   "S/D ..."      100 x S truncated ("+0.35/14" 35), -9000 for "-M..",
//                  9000 for "+M.."; a score of fewer than 3 characters
//                  is unreadable
int comment_evaluation(const char* comment, bool white_move, bool convention, int* value);

// Writes the lines of one game in the given mode to out (and, in mode 1,
// the mistake lines to side, which may be null). The game is replayed on pos
// (its owner must be set) from fen (empty: the start position) until the
// first move that does not parse. result: 0 white won, 1 black won, 2 other.
// Returns the number of lines written; a starting position that is not
// sound gives none.
int game_to_epd(FILE* out, FILE* side, const ScannedMove* moves, int count, const char* fen, int mode, int result,
                Position& pos);

// The scanner's reading of a PGN text, one line at a time. Games are handed
// to game_to_epd as soon as the next game's tags begin, and by finish().
class PgnScanner {
 public:
  PgnScanner(int mode, FILE* out, FILE* side, Position& pos);
  void feed_line(const std::string& line);
  void finish();

  int games = 0;      // games with a result tag, counted unless skipped
  int positions = 0;  // lines written by game_to_epd

 private:
  void tag_line(const char* line);
  void movetext(const char* line, size_t length);
  bool white_moved_last() const;
  void flush_game();
  void clear_moves();

  int mode_;
  FILE* out_;
  FILE* side_;
  Position& pos_;
  ScannedMove moves_[PGN_MAX_MOVES + 1];
  int count_ = 0;
  int result_ = 2;
  std::string fen_;
  std::string comment_;
  bool in_comment_ = false;
  bool skip_ = false;        // the game ended abnormally
  bool full_ = false;        // the move list is full: the rest of the game is ignored
  bool convention_ = false;  // "/" scores are from white's view (from the first such Site on)
};

struct PgnScanSummary {
  int games, positions;
  bool ran;  // false when a file could not be opened or was refused
  bool ok;   // the whole input was read and every output written
};

// Scans the PGN input file (-scan_pgn1 .. 4) into the -o file ("tmp.epd" by
// default); mode 1 writes its mistake lines to the -side file ("tmpX.epd").
// Prints "games= %d, positions= %d".
PgnScanSummary scan_pgn(int mode);
