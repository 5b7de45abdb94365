#pragma once
// Positions for the trainer and export tests: records made from the test
// data's positions, with a target that a model can learn (the material
// balance as the search score, the game result agreeing with it); epochs
// of training over them; and the scratch folder the training tests work in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "tools/training_data.h"
#include "training/features.h"
#include "training/trainer.h"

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

// Epochs over recs in their order, in whole batches of 100.
inline void train_epochs(Trainer& trainer, const std::vector<TrainingRecord>& recs, int epochs, float lr) {
  std::vector<uint32_t> order(recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  for (int epoch = 0; epoch < epochs; ++epoch)
    for (size_t at = 0; at + 100 <= recs.size(); at += 100) trainer.step(recs, order.data() + at, 100, lr);
}

// A folder below the temporary directory named after the running test,
// removed with everything in it at the end. With create it exists from the
// start; without, the test (or the program it runs) makes it.
struct TestFolder {
  std::filesystem::path path;
  TestFolder(const char* prefix, bool create) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path = std::filesystem::temp_directory_path() / (prefix + test + "_" + std::to_string(std::random_device{}()));
    if (create)
      std::filesystem::create_directories(path);
    else
      std::filesystem::remove_all(path);
  }
  ~TestFolder() { std::filesystem::remove_all(path); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  std::string operator/(const char* name) const { return (path / name).string(); }
};
