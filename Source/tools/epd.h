#pragma once
// EPD test suites: the EPD line reader shared by the tools, the suite runner
// (-anepd) with its best-move, avoid-move and points scoring, and the
// repeated annotation (-mkbook2) that feeds the runner its own output.

#include <string>

#include "board/position.h"

// One EPD line split into its FEN part (placement, side, castling, en
// passant) and the operands of the seven operations the tools read. An
// absent operation leaves its operand empty; spaces inside an operand are
// dropped, so lists must be separated by commas ("bm Nf3,e4;").
struct EpdLine {
  std::string fen;
  std::string bm, am, c0, gr, ce, sc, id;
};

// Splits line into e (every field is overwritten). Always returns 1.
int parse_epd(const char* line, EpdLine& e);

// True for the lines the readers skip without a word: those that start with
// a space, "#" or ";", and those shorter than min_length characters.
bool epd_line_skipped(const std::string& line, size_t min_length);

// Scoring of one searched position against its operations, parsed on pos
// (the position that was searched).
// bm: 1 when one of the listed moves is `best`.
int epd_best_move_correct(Position& pos, const std::string& bm, Move best);
// am: 1 when the operand is one move and `best` is another.
int epd_avoid_move_correct(Position& pos, const std::string& am, Move best);
// c0 ("e4=10,d4=7"): the points of `best` (0 when not listed); *max gets
// the largest points value, at least 0.
int epd_c0_points(Position& pos, const std::string& c0, Move best, int* max);

// Searches the game record's position to the end with the current limits as
// a tool search, running the time check every round and `poll` (input
// handling, may be null) while it waits. Returns true when quit was
// requested during the search.
bool run_tool_search(void (*poll)());

// Totals of one suite run.
struct EpdRunSummary {
  int positions;
  int correct;
  int points, max_points;
  double nodes, time;
  bool ran;          // false when a file could not be opened or was refused
  bool ok;           // the whole suite was read and every output written
  bool interrupted;  // a stop signal ended the run (what was searched is kept)
};

// Searches every position of the EPD file and writes the results to the -o
// file ("analysis.epd" by default); with multi_move, the positions after the
// best MultiPV moves also go to the -side file ("tmp_0.epd"). A stop signal
// (platform::catch_stop_signals) ends the search under way and the run;
// the positions searched before it are written.
EpdRunSummary run_epd(const char* file, bool multi_move, void (*poll)());

// -mkbook2: copies FILE to the -work file ("tmp_1.epd"), then runs the suite
// on it ten times with MultiPV 6, 5, 4, 4, 3, 3, 3, 3, 3, 3, each round
// searching the positions the previous round produced. Returns the number of
// rounds completed; *succeeded (when given) is false when a file could not
// be read or written, the names clash, or a signal ended a round.
int RepeatAnnotate(const char* file, void (*poll)(), bool* succeeded = nullptr);
