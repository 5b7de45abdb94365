#pragma once
// The command driver: runs the state word of SearchControl from requests to
// reports until quit.

// Runs until the quit flag is set.
void RunDriver();

// Starts a search master thread for the prepared search (detached). Ends
// the program with status -1 when the thread cannot be created.
void start_search_master();

// Prints the result of a finished search (bestmove, or the console
// statistics) and plays the move when the console asked for it.
void report_search();
