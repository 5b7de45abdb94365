#pragma once
// Between the two training-data formats, and what a data file holds:
//   games -> records  every scored position of each game as a 40-byte record
//                     (--selfplay: only the positions self-play trains on)
//   records -> games  each record as a one-position game, so converting back
//                     gives the same records byte for byte
// The direction follows the file names: ".games" is the game format, any
// other name 40-byte records.

#include <cstdint>
#include <string>

struct ConvertStats {
  int64_t games = 0, records = 0, bytes_in = 0, bytes_out = 0;
};

// Returns the exit status; messages on stderr, the summary on stdout.
int run_convert(const std::string& in, const std::string& out, bool selfplay_only);

// Prints what a data file (or the files of a folder) holds: games, entries,
// training positions, bytes per training position. Returns the exit status.
int run_data_info(const std::string& path);
