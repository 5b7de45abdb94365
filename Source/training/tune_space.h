#pragma once
// The parameters a tuning run moves: which records of the hand-crafted
// evaluation's parameter set (eval/params.h) become tuned parameters, how
// mirrored entries are tied to one parameter, the range each may take; the
// weights read from and written back into the parameter set, and the
// parameter text and table source lines a run writes at the end.

#include <string>
#include <vector>

#include "eval/params.h"

// The nine piece-square tables, in the order of the parameter set.
enum PstTable { PST_TABLE_P1, PST_TABLE_P2, PST_TABLE_CP, PST_TABLE_DP, PST_TABLE_N,
                PST_TABLE_B,  PST_TABLE_R,  PST_TABLE_Q,  PST_TABLE_K };

// The parameter record of one table entry.
inline int pst_record(int table, int square) { return SCALAR_PARAM_COUNT + 64 * table + square; }

// Which parameter records move, tied how, within what range.
struct TuneSpace {
  std::vector<int> param_of;               // per record of eval_params: tuned parameter or -1
  std::vector<std::vector<int>> records;   // per tuned parameter: the records it writes
  std::vector<int> low, high;              // per tuned parameter: range of both halves
  int size() const { return static_cast<int>(records.size()); }
};

// Builds the space from table names ("PST_N" or "N") and the mirrored
// subset. Pawn tables keep ranks 1 and 8 at 0, the king table files a-d.
// The seven open tables range over -83..100, PST_P1 and PST_K over -99..100,
// scalars over -2000..2000 (mtl_imbalance, which no term reads, stays).
bool make_tune_space(const std::vector<std::string>& tables, const std::vector<std::string>& mirrored,
                     bool scalars, TuneSpace& space, std::string& error);

// The weights of the current parameter values (mirrored entries averaged).
void current_weights(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg);

// Stores whole-number weights into the parameter set through the
// parameter text loader.
void apply_weights(const TuneSpace& space, const std::vector<double>& mg, const std::vector<double>& eg);

// The parameter text of the current values, in the built-in text's format
// ("start", one line per scalar, one per table, the spare slots).
std::string format_param_text();
// The nine tables as they are written in the engine's source: one quoted
// line per rank, rank 1 first, with a rank comment.
std::string format_table_source();
