#pragma once
// The command driver: runs the state word of SearchControl from requests to
// reports until quit.

// Runs until the quit flag is set.
void RunDriver();

// Prints the result of a finished search (bestmove, or the console
// statistics) and plays the move when the console asked for it.
void report_search();
