#pragma once
// Positions for the trainer and export tests: records made from the test
// data's positions, with a target that a model can learn (the material
// balance as the search score, the game result agreeing with it).

#include <fstream>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "tools/training_data.h"
#include "training/features.h"

inline std::vector<TrainingRecord> material_records(int max_count) {
  std::vector<TrainingRecord> out;
  std::ifstream file(std::string(ORVEX_TEST_DATA) + "/eval_positions.fen");
  std::string line;
  TestBoard b;
  while (std::getline(file, line) && static_cast<int>(out.size()) < max_count) {
    if (line.empty() || line[0] == '#') continue;
    b.set(line.c_str());
    if (!position_is_sound(b.pos())) continue;
    NetInputs in;
    network_inputs(b.pos(), in);
    int balance = in.index[in.count - 1] - (NN_INPUTS_BOARD + 18);
    int ce = 90 * balance;
    int result = balance > 1 ? TRAINING_RESULT_WIN : balance < -1 ? -TRAINING_RESULT_WIN : 0;
    TrainingRecord rec;
    pack_training_record(b.pos(), result, ce, ce, rec);
    out.push_back(rec);
  }
  return out;
}
