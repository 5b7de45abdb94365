/*
 * Holds the live and saved option records and fills a record with its defaults, using copy_field
 * for text.
 */
#include "core/settings.h"

#include <cstring>

EngineOptions options;
EngineOptions saved_options;

void copy_field(char* field, int field_size, const char* text) {
  if (field_size <= 0) return;
  if (!text) text = "";
  // A 261-byte field takes at most 260 characters, which leaves index 260 for the terminating
  // zero.
  size_t n = strnlen(text, static_cast<size_t>(field_size - 1));
  memcpy(field, text, n);
  field[n] = 0;
}

void set_default_options(EngineOptions& o) {
  // Must come first: it zeroes the fields not set below, such as numa and the paths, and would
  // wipe any default assigned earlier.
  memset(&o, 0, sizeof(o));
  o.noise = 0.0f;
  o.learning_rate = 0.002f;
  o.position_budget = 500000000;
  o.mini_batch = 40000;
  o.uci_mode = 1;
  o.node_limit = 0;
  o.depth_limit = 80;
  o.level_moves = 1;
  o.level_time = 5.0f;
  o.increment = 0.0f;
  o.Hash = 64;
  o.Threads = 1;
  o.Use_NN_eval = 1;
  o.MoveOverhead = 50;
  o.Ponder = 1;
  o.UCI_Chess960 = 0;
  o.MultiPV = 1;
  o.UCI_LimitStrength = 0;
  o.UCI_Elo = 0;
  o.Log = 0;
  o.OwnBook = 0;
  o.OwnBook_Variety = 25;
  o.OwnBook_Depth = 24;
  o.OwnBook2_Depth = 0;
  copy_field(o.NN_File, sizeof(o.NN_File), "embedded");
  o.syzygy_probe_depth5 = 0;
  o.SyzygyProbeDepth6 = 1;
  o.syzygy_probe_depth7 = 4;
  o.Contempt = 0;
  o.Selectivity = 100;
  o.trade_weight = 15;
  o.SEP_depth = 3;
  o.NMP_depth = 3;
  o.FP_depth = 3;
  o.LMP_depth = 6;
  o.LMR_depth = 3;
}
