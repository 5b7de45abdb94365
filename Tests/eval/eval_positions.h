#pragma once
// Real game positions for the evaluation tests: every position of the games
// in Tests/data/sample_games.pgn, replayed with the board's move generator.

#include <string>
#include <vector>

namespace eval_test {

// FENs (without counters) of every position reached in the sample games,
// the start positions included. Built on first use.
const std::vector<std::string>& sample_positions();

}  // namespace eval_test
