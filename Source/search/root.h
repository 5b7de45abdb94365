#pragma once
// Root search: preparation, root move ordering, the root tablebase probe,
// iterative deepening with aspiration windows and MultiPV, and the progress
// report. Thread 0 publishes its results into SearchControl; helpers only
// contribute through the table, the nodes per depth and their root fields.

#include "board/position.h"

struct SearchThread;

// Fresh move-ordering state for a new search from the thread's position:
// hash moves, killers, counter and follow-up moves, history.
void reset_ordering_state(SearchThread& t);

// One complete search for the thread in slot index; thread 0 raises the stop
// flag when it is done.
void search_root(int index);

// The root moves of `go searchmoves`: when count is above 0 only these are
// searched (and the root tablebase move is chosen among them). Written by
// the UCI handler before a search starts (every search request sets it);
// read by every search thread at the start of search_root.
inline constexpr int MAX_SEARCH_MOVES = 256;
struct RootMoveFilter {
  int count;
  Move moves[MAX_SEARCH_MOVES];
};
extern RootMoveFilter root_search_moves;

// After a search with MultiPV above 1: prints one consistent set of lines
// (each root move once, each line with the depth it was completed at) and
// makes its first line the result. A search stopped in the middle of an
// iteration shows the lines that iteration completed, best first, and
// then the remaining lines of the last complete iteration.
void print_final_lines();

// How a reported score relates to the true value: exact, or the bound an
// aspiration window gives when the search fails high (at least the score)
// or low (at most the score).
enum ScoreBound { SCORE_EXACT = 0, SCORE_LOWERBOUND = 1, SCORE_UPPERBOUND = 2 };

// Thread 0's new best line becomes the global result; the progress line it
// may print carries the bound.
void publish_result(SearchThread& t, ScoreBound bound = SCORE_EXACT);

// Format and print one progress line (UCI or console form) through
// OutputLine. pv holds the line from index 1, 0-terminated. line_index is
// the MultiPV line (1 = best; 0 = the only or the best line); under UCI the
// line number is printed when MultiPV is above 1, and a bound as
// "lowerbound" / "upperbound" after the score.
void print_search_info(int first, int line_index, int depth, int score, const Move* pv,
                       ScoreBound bound = SCORE_EXACT);

// Depth a helper searches when `at_depth` threads already search depth d
// (d > 5, below the depth limit, one line): one deeper above 14 threads,
// two deeper above 44.
int helper_depth(int d, int at_depth);

// The first aspiration window of an iteration: half-width
// (|score| >> 4) + 25, plus 70 - 10 d up to depth 6; the full window at
// depth 1; pinned to the mate ranges beyond +-9000.
struct AspirationWindow {
  int alpha, beta, half_width;
};
AspirationWindow aspiration_window(int d, int root_score);

// Text of the score in a UCI info line ("cp 31", "mate 2", "mate -1");
// out needs 24 bytes.
void format_uci_score(int score, char* out);
