#pragma once
// The command line: run modes and the switches that override settings.

enum RunMode {
  MODE_PLAY,
  MODE_ANALYSE_EPD,
  MODE_SCAN_PGN1,
  MODE_SCAN_PGN2,
  MODE_SCAN_PGN3,
  MODE_SCAN_PGN4,
  MODE_BENCH,
  MODE_PBENCH,
  MODE_MAKE_BOOK,
  MODE_MAKE_CONFIG,
  MODE_MAKE_TUNE1,
  MODE_MAKE_TUNE2,
  MODE_TUNE,
  MODE_TUNE2,
  MODE_MAKE_TRAINING_DATA,
  MODE_EPD_TO_BINARY,
  MODE_PRUNE_NETWORK,
  MODE_MAKE_BOOK2,
};

struct CommandLine {
  RunMode mode;
  int exit_status;  // -1: go on; otherwise end the program with this status
  bool log;         // -log given (opened after the hash allocation)
  bool fixed_limit; // -d, -t or -n given: a fixed limit per move
};

// Reads the switches left to right into `options` and `control`. Sets
// exit_status when a mode's required arguments are missing, and to 0 after
// printing the usage (-h, --help) or the version (--version).
CommandLine parse_command_line(int argc, const char* const* argv);

// True for the modes this build refuses (they need the tuning build).
bool mode_refused(RunMode mode);

// Shrinks the hash for fixed-depth and fixed-node runs; a hash of 0 switches
// hashing off.
void apply_hash_cap();

// Reads the options file that -cfg names. When it cannot be opened an
// offline mode is refused (false, with a message); play says so and goes
// on with the settings it has.
bool read_command_line_options_file(RunMode mode);

// Runs an offline mode (anything but play) and returns the exit status:
// 0 when it did its work, 1 when it failed (the message names the file),
// 128 + the signal's number when a stop signal ended it.
int run_offline_mode(RunMode mode);
