#pragma once
// EngineOptions: every setting of the engine in one record.
// Written on the driver thread only (start-up defaults, command line, option
// handler, console `set`, `go`); search threads read it. Fields a running
// search depends on change only between searches.

#include <cstdint>

// Widths of the text fields in characters; each array holds one more byte
// for the terminating zero. Longer text is cut to the width.
inline constexpr int FILE_FIELD = 140;      // mode input and PGN input file names
inline constexpr int OUT_FILE_FIELD = 139;  // output file name
inline constexpr int PATH_FIELD = 143;      // option paths
inline constexpr int NN_FILE_FIELD = 260;

struct EngineOptions {
  float noise;              // info threshold in seconds
  float learning_rate;
  int32_t position_budget;
  int32_t mini_batch;
  uint8_t numa;
  uint8_t trace;
  uint8_t debug;
  char mode_file[FILE_FIELD + 1];
  char pgn_file[FILE_FIELD + 1];
  char output_file[OUT_FILE_FIELD + 1];
  uint64_t tag_key;
  uint8_t uci_mode;
  float calib_nps;          // calibration speed, nodes per second
  float calib_elo;          // calibrated strength
  uint64_t node_limit;
  int8_t depth_limit;
  uint8_t level_moves;
  float level_time;         // seconds
  float increment;          // seconds
  int32_t Hash;             // MB
  int16_t Threads;
  uint8_t Use_NN_eval;
  int16_t MoveOverhead;     // ms
  int16_t Ponder;
  uint8_t UCI_Chess960;
  uint8_t MultiPV;
  uint8_t UCI_LimitStrength;
  int16_t UCI_Elo;
  uint8_t Log;
  uint8_t OwnBook;
  uint8_t OwnBook_Variety;
  uint8_t OwnBook_Depth;
  uint8_t OwnBook2_Depth;
  char NN_File[NN_FILE_FIELD + 1];
  char ConfigFilePath[PATH_FIELD + 1];
  char OwnBook_File[PATH_FIELD + 1];
  char OwnBook2_File[PATH_FIELD + 1];
  char SyzygyPath[PATH_FIELD + 1];
  int8_t syzygy_probe_depth5;   // positions of up to five pieces
  int8_t SyzygyProbeDepth6;
  int8_t syzygy_probe_depth7;
  int16_t Contempt;
  int16_t Selectivity;
  int16_t trade_weight;
  int16_t SEP_depth;
  int16_t NMP_depth;
  int16_t FP_depth;
  int16_t LMP_depth;
  int16_t LMR_depth;
};

extern EngineOptions options;        // the live settings
extern EngineOptions saved_options;  // copy taken after defaults, setoption and the options file

// Give every field its start-up default.
void set_default_options(EngineOptions& o);

// Copy text into a fixed field, truncating to the field and always
// terminating it.
void copy_field(char* field, int field_size, const char* text);
