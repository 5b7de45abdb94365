#pragma once
// Annotated EPD (-mktune1, -mktune2): searches every position of an EPD file
// and writes it back with the search score, keeping only positions whose
// score agrees with the stored evaluation and game result.
//   mode 1: the position at the end of the principal variation, with the
//           line's ce and gr (from that position's side to move)
//   mode 2: the position itself with ce, the search score as sc and gr,
//           for quiet positions only (no capture as best move, static and
//           quiescence scores within 100)
// Mode 2 uses the tablebases opened from the configured SyzygyPath.

struct AnnotateSummary {
  int positions;  // positions searched
  int written;    // lines written
  bool ran;          // false when a file could not be opened or was refused
  bool ok;           // the whole file was read and the output written
  bool interrupted;  // a stop signal ended the run (the lines written are kept)
};

// Reads the mode input file and writes the -o file ("tune_new.epd" by
// default); `poll` (input handling, may be null) runs while every 256th
// position is searched. A stop signal (platform::catch_stop_signals) ends
// the search under way and the run; the lines written before it are kept.
AnnotateSummary annotate_epd(int mode, void (*poll)());
