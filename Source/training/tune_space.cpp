/*
 * Maps a choice of tables and scalars onto a dense list of tuned parameters and moves weights
 * between that list and the global eval_params. make_tune_space fills param_of (record to
 * parameter) and records (parameter to records), two views that must agree; current_weights and
 * apply_weights then walk records. Writing goes through text: record_values takes whole-number
 * copies, param_text prints them in record order and the loader takes the result. eval_params must
 * be filled beforehand, since its count and names are read throughout.
 */
#include "training/tune_space.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char* const table_names[PST_COUNT] = {"PST_P1", "PST_P2", "PST_CP", "PST_DP", "PST_N",
                                            "PST_B",  "PST_R",  "PST_Q",  "PST_K"};

int table_index(const std::string& name) {
  // The second comparison skips the four characters of "PST_", so "PST_CP" and "CP" both give 2.
  for (int t = 0; t < PST_COUNT; t++)
    if (name == table_names[t] || name == table_names[t] + 4) return t;
  return -1;
}

// The text of the given values (per record), in the built-in text's layout.
std::string param_text(const std::vector<int>& mg, const std::vector<int>& eg) {
  std::string text = "start\n";
  char buf[64];
  int r = 0;
  for (; r < SCALAR_PARAM_COUNT; r++) {
    snprintf(buf, sizeof(buf), "%s,%d,%d\n", eval_params.records[r].name, mg[r], eg[r]);
    text += buf;
  }
  // Goes one step past the tables: the last line holds the spare records. r runs on through both
  // loops, so each line takes its name from its first record.
  for (int line = 0; line < PST_COUNT + 1; line++) {
    const int pairs = line < PST_COUNT ? 64 : SPARE_PARAM_COUNT;
    text += eval_params.records[r].name;
    for (int i = 0; i < pairs; i++, r++) {
      snprintf(buf, sizeof(buf), ",%d,%d", mg[r], eg[r]);
      text += buf;
    }
    text += "\n";
  }
  return text;
}

void record_values(std::vector<int>& mg, std::vector<int>& eg) {
  mg.resize(eval_params.count);
  eg.resize(eval_params.count);
  for (int r = 0; r < eval_params.count; r++) {
    mg[r] = static_cast<int>(eval_params.records[r].mg);
    eg[r] = static_cast<int>(eval_params.records[r].eg);
  }
}

}  // namespace

bool make_tune_space(const std::vector<std::string>& tables, const std::vector<std::string>& mirrored,
                     bool scalars, TuneSpace& space, std::string& error) {
  space = TuneSpace{};
  space.param_of.assign(eval_params.count, -1);
  auto add = [&](int record, int low, int high) {
    // size() counts records, so the new index has to be read before the push_back below.
    space.param_of[record] = space.size();
    space.records.push_back({record});
    space.low.push_back(low);
    space.high.push_back(high);
  };
  if (scalars)
    for (int r = 0; r < SCALAR_PARAM_COUNT; r++)
      if (strcmp(eval_params.records[r].name, "mtl_imbalance") != 0) add(r, -2000, 2000);
  bool mirror[PST_COUNT] = {};
  for (const std::string& name : mirrored) {
    int t = table_index(name);
    if (t < 0) {
      error = "unknown table " + name;
      return false;
    }
    mirror[t] = true;
  }
  for (const std::string& name : tables) {
    int t = table_index(name);
    if (t < 0) {
      error = "unknown table " + name;
      return false;
    }
    if (space.param_of[pst_record(t, 0)] >= 0 || space.param_of[pst_record(t, 63)] >= 0) continue;
    const bool pawn_table = t <= PST_TABLE_DP;
    const int low = t == PST_TABLE_P1 || t == PST_TABLE_K ? -99 : -83, high = 100;
    for (int sq = 0; sq < 64; sq++) {
      const int rank = sq >> 3, file = sq & 7;
      if (pawn_table && (rank == 0 || rank == 7)) continue;
      if (t == PST_TABLE_K && file < 4) continue;
      const int r = pst_record(t, sq);
      // sq ^ 7 flips the file: e2 is 12 and gives 11, d2, which the ascending scan has already
      // numbered. In the king table files a-d have no parameter, so mirroring it still gives e-h
      // their own.
      if (mirror[t] && file >= 4 && space.param_of[pst_record(t, sq ^ 7)] >= 0) {
        int p = space.param_of[pst_record(t, sq ^ 7)];
        space.param_of[r] = p;
        space.records[p].push_back(r);
      } else {
        add(r, low, high);
      }
    }
  }
  if (space.size() == 0) {
    error = "nothing to tune";
    return false;
  }
  return true;
}

void current_weights(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg) {
  mg.assign(space.size(), 0);
  eg.assign(space.size(), 0);
  for (int p = 0; p < space.size(); p++) {
    for (int r : space.records[p]) {
      mg[p] += eval_params.records[r].mg;
      eg[p] += eval_params.records[r].eg;
    }
    // A parameter has at least one record, so the divisor is not zero; a tied pair of 10 and 13
    // gives 11.5.
    mg[p] /= static_cast<double>(space.records[p].size());
    eg[p] /= static_cast<double>(space.records[p].size());
  }
}

void apply_weights(const TuneSpace& space, const std::vector<double>& mg, const std::vector<double>& eg) {
  std::vector<int> vm, ve;
  // The text covers the whole set, so records outside the space are filled in with their present
  // whole-number values.
  record_values(vm, ve);
  for (int p = 0; p < space.size(); p++)
    for (int r : space.records[p]) {
      vm[r] = static_cast<int>(std::lround(mg[p]));
      ve[r] = static_cast<int>(std::lround(eg[p]));
    }
  load_eval_params_text(param_text(vm, ve).c_str());
}

std::string format_param_text() {
  std::vector<int> mg, eg;
  record_values(mg, eg);
  return param_text(mg, eg);
}

std::string format_table_source() {
  std::string text;
  char buf[64];
  for (int t = 0; t < PST_COUNT; t++) {
    text += "    \"";
    text += table_names[t];
    text += ",\"\n";
    for (int rank = 0; rank < 8; rank++) {
      text += "    \"";
      for (int file = 0; file < 8; file++) {
        const EvalParam& p = eval_params.records[pst_record(t, 8 * rank + file)];
        snprintf(buf, sizeof(buf), "%s%d,%d", file ? "," : "", static_cast<int>(p.mg), static_cast<int>(p.eg));
        text += buf;
      }
      // Adjacent literals join in the generated source, so ranks 1 to 7 end in a comma and rank 8
      // in an escaped newline, making each table one line of parameter text.
      snprintf(buf, sizeof(buf), "%s\"  // rank %d\n", rank < 7 ? "," : "\\n", rank + 1);
      text += buf;
    }
  }
  return text;
}
