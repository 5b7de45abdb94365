// The trainer: the first Adam step moves every weight against the sign of
// the loss gradient (checked by finite differences), training lowers the
// loss, weights stay in the range a network file can hold, and a run
// resumed from a checkpoint continues exactly as an uninterrupted one; a
// widened model starts as the narrow one and its new units learn, and
// frozen units keep their weights.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "training/trainer.h"
#include "training/worker_pool.h"
#include "training_fixture.h"

namespace {

double batch_loss(const Model& m, const std::vector<TrainingRecord>& recs, float lambda) {
  WorkerPool pool(1);
  return evaluate_model(m, recs, lambda, pool).loss;
}

std::vector<uint32_t> identity(size_t n) {
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

TEST(TrainingTrainer, FirstStepFollowsTheGradient) {
  std::vector<TrainingRecord> recs = material_records(64);
  ASSERT_EQ(recs.size(), 64u);
  Model m;
  init_model(m, 32, 5);
  m.bias1 = 0.05f;
  TrainState s;
  s.lambda = 0.5f;
  Model before = m;
  Trainer trainer(m, s, 2);
  std::vector<uint32_t> order = identity(recs.size());
  trainer.step(recs, order.data(), static_cast<int>(recs.size()), 1e-4f);

  // Finite differences of the batch loss for a spread of weights: first
  // layer rows of inputs present in the batch, output rows, the bias.
  NetInputs in;
  record_inputs(recs[0], in);
  std::vector<float*> probes;
  std::vector<float*> moved;
  for (int i = 0; i < in.count; i += 4)
    for (int j = 0; j < 32; j += 7) {
      size_t k = static_cast<size_t>(in.index[i]) * 32 + j;
      probes.push_back(&before.w1[k]);
      moved.push_back(&m.w1[k]);
    }
  for (int b = 0; b < NN_BUCKETS; ++b)
    for (int j = 0; j < 32; j += 5) {
      probes.push_back(&before.w2[static_cast<size_t>(b) * 32 + j]);
      moved.push_back(&m.w2[static_cast<size_t>(b) * 32 + j]);
    }
  probes.push_back(&before.bias1);
  moved.push_back(&m.bias1);

  int compared = 0;
  for (size_t p = 0; p < probes.size(); ++p) {
    float keep = *probes[p];
    const float h = 1e-3f;
    *probes[p] = keep + h;
    double up = batch_loss(before, recs, 0.5f);
    *probes[p] = keep - h;
    double down = batch_loss(before, recs, 0.5f);
    *probes[p] = keep;
    double gradient = (up - down) / (2 * h);
    if (std::fabs(gradient) < 1e-5) continue;  // too flat to tell the sign
    float step = *moved[p] - keep;
    EXPECT_LT(step * gradient, 0) << "probe " << p << " gradient " << gradient << " step " << step;
    ++compared;
  }
  EXPECT_GT(compared, 40);
  // Output row 7 is never selected and stays zero.
  for (int j = 0; j < 32; ++j) EXPECT_EQ(m.w2[7 * 32 + j], 0.0f);
}

TEST(TrainingTrainer, LossFallsAndWeightsStayInRange) {
  std::vector<TrainingRecord> recs = material_records(600);
  Model m;
  init_model(m, 64, 1);
  TrainState s;
  s.lambda = 0.5f;
  Trainer trainer(m, s, 3);
  double start = evaluate_model(m, recs, 0.5f, trainer.pool()).loss;
  train_epochs(trainer, recs, 60, 0.01f);
  double end = evaluate_model(m, recs, 0.5f, trainer.pool()).loss;
  EXPECT_LT(end, start * 0.3) << start << " -> " << end;
  for (float w : m.w1) ASSERT_LE(std::fabs(w), NN_WEIGHT_LIMIT);
  for (float w : m.w2) ASSERT_LE(std::fabs(w), NN_WEIGHT_LIMIT);
}

// A widened model scores every position as before (its new units have no
// output weight yet), keeps its old units' weights in place, and the new
// units then learn; a width that is not wider is refused.
TEST(TrainingTrainer, AWidenedModelStartsWhereTheNarrowOneWas) {
  std::vector<TrainingRecord> recs = material_records(300);
  Model m;
  init_model(m, 32, 3);
  TrainState s;
  {
    Trainer trainer(m, s, 1);
    train_epochs(trainer, recs, 5, 0.01f);
  }
  Model wide = m;
  ASSERT_TRUE(widen_model(wide, 96, 7));
  ASSERT_EQ(wide.hidden, 96);
  ASSERT_EQ(wide.w1.size(), static_cast<size_t>(NN_INPUTS) * 96);
  ASSERT_EQ(wide.w2.size(), static_cast<size_t>(NN_OUTPUT_ROWS) * 96);
  for (int f = 0; f < NN_INPUTS; ++f)
    for (int j = 0; j < 32; ++j) ASSERT_EQ(wide.w1[static_cast<size_t>(f) * 96 + j], m.w1[static_cast<size_t>(f) * 32 + j]);
  for (int b = 0; b < NN_OUTPUT_ROWS; ++b)
    for (int j = 0; j < 96; ++j)
      ASSERT_EQ(wide.w2[static_cast<size_t>(b) * 96 + j], j < 32 ? m.w2[static_cast<size_t>(b) * 32 + j] : 0.0f);
  EXPECT_EQ(wide.bias1, m.bias1);

  WorkerPool pool(1);
  double narrow_loss = evaluate_model(m, recs, 0.5f, pool).loss;
  EXPECT_DOUBLE_EQ(evaluate_model(wide, recs, 0.5f, pool).loss, narrow_loss);

  TrainState ws;
  Trainer trainer(wide, ws, 1);
  train_epochs(trainer, recs, 5, 0.01f);
  EXPECT_LT(evaluate_model(wide, recs, 0.5f, trainer.pool()).loss, narrow_loss);
  int learnt = 0;
  for (int j = 32; j < 96; ++j) learnt += wide.w2[j] != 0.0f;
  EXPECT_GT(learnt, 32);

  for (int narrower : {32, 16}) {
    Model same = m;
    EXPECT_FALSE(widen_model(same, narrower, 7)) << narrower;
    EXPECT_EQ(same.hidden, 32);
    EXPECT_EQ(same.w1, m.w1);
  }
}

// With units frozen, training moves only the others: the frozen units'
// first-layer and output weights and the shared bias stay bit for bit, the
// loss still falls, and a checkpoint keeps the count.
TEST(TrainingTrainer, FrozenUnitsKeepTheirWeights) {
  std::vector<TrainingRecord> recs = material_records(300);
  Model m;
  init_model(m, 64, 5);
  const Model before = m;
  TrainState s;
  s.frozen = 32;
  Trainer trainer(m, s, 2);
  double start = evaluate_model(m, recs, 0.5f, trainer.pool()).loss;
  train_epochs(trainer, recs, 10, 0.01f);
  EXPECT_LT(evaluate_model(m, recs, 0.5f, trainer.pool()).loss, start * 0.8);
  EXPECT_EQ(m.bias1, before.bias1);
  int moved = 0;
  for (size_t row = 0; row < m.w1.size() / 64; ++row)
    for (int j = 0; j < 64; ++j) {
      size_t i = row * 64 + j;
      if (j < 32)
        ASSERT_EQ(m.w1[i], before.w1[i]) << row << " " << j;
      else
        moved += m.w1[i] != before.w1[i];
    }
  EXPECT_GT(moved, 0);
  for (int b = 0; b < NN_OUTPUT_ROWS; ++b)
    for (int j = 0; j < 32; ++j) ASSERT_EQ(m.w2[static_cast<size_t>(b) * 64 + j], before.w2[static_cast<size_t>(b) * 64 + j]);

  std::string path = (std::filesystem::temp_directory_path() / "orvex_frozen_test.ckpt").string();
  ASSERT_TRUE(save_checkpoint(path, m, s));
  Model back;
  TrainState sb;
  ASSERT_TRUE(load_checkpoint(path, back, sb));
  EXPECT_EQ(sb.frozen, 32);
  std::filesystem::remove(path);
}

TEST(TrainingTrainer, ResumedRunMatchesAnUninterruptedOne) {
  std::vector<TrainingRecord> recs = material_records(200);
  std::vector<uint32_t> order = identity(recs.size());
  auto run_steps = [&](Model& m, TrainState& s, int from, int to) {
    Trainer trainer(m, s, 2);
    for (int i = from; i < to; ++i) trainer.step(recs, order.data() + (i % 4) * 50, 50, 0.005f);
  };
  Model a;
  TrainState sa;
  init_model(a, 32, 9);
  run_steps(a, sa, 0, 6);

  Model b;
  TrainState sb;
  init_model(b, 32, 9);
  run_steps(b, sb, 0, 3);
  std::string path = (std::filesystem::temp_directory_path() / "orvex_trainer_test.ckpt").string();
  ASSERT_TRUE(save_checkpoint(path, b, sb));
  Model c;
  TrainState sc;
  ASSERT_TRUE(load_checkpoint(path, c, sc));
  std::filesystem::remove(path);
  EXPECT_EQ(sc.step, 3);
  run_steps(c, sc, 3, 6);

  EXPECT_EQ(a.w1, c.w1);
  EXPECT_EQ(a.w2, c.w2);
  EXPECT_EQ(a.bias1, c.bias1);
}

TEST(TrainingTrainer, DamagedCheckpointIsRefused) {
  Model m;
  TrainState s;
  init_model(m, 32, 2);
  std::string path = (std::filesystem::temp_directory_path() / "orvex_trainer_short.ckpt").string();
  ASSERT_TRUE(save_checkpoint(path, m, s));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  Model back;
  TrainState sb;
  EXPECT_FALSE(load_checkpoint(path, back, sb));
  std::filesystem::remove(path);
}

}  // namespace
