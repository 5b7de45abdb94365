#pragma once
// The command driver: runs the state word of SearchControl from requests to
// reports until quit.

#include <cstdint>

// Runs until the quit flag is set.
void RunDriver();

// A search was requested (request: the state word, STATE_GO or
// STATE_GO_PONDER): answers from the book or starts the search master. The
// driver's loop calls it; so do the protocol fuzz targets, which run the
// searches their lines request under limits of their own.
void begin_search(uint16_t request);

// Prints the result of a finished search (bestmove, or the console
// statistics) and plays the move when the console asked for it.
void report_search();
