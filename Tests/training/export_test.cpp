// Export: file values load back as the rounded weights (in float and double
// arithmetic alike), clipping is counted, the file has the engine's layout,
// and the engine's integer arithmetic on the file agrees with the float
// model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "training/export.h"
#include "training/trainer.h"
#include "training/worker_pool.h"
#include "training_fixture.h"

namespace {

TEST(TrainingExport, FileValuesLoadAsTheRoundedWeight) {
  // The loader's scaling: 50 loads as 9, -6675 as -1201.
  EXPECT_EQ(loaded_value(50), 9);
  EXPECT_EQ(loaded_value(-6675), -1201);
  struct Case {
    float weight;
    int loaded;
    bool clipped;
  } cases[] = {
      {0.0f, 0, false},          {1.0f / 1800, 1, false},     {-1.0f / 1800, -1, false},
      {0.4f / 1800, 0, false},   {0.6f / 1800, 1, false},     {0.25f, 450, false},
      {-0.667f, -1201, false},   {3.0f, 5400, false},         {-3.0f, -5400, false},
      {3.0006f, 5401, false},    {3.2f, 5401, true},          {-7.5f, -5401, true},
  };
  for (const Case& c : cases) {
    bool clipped = false;
    int v = file_value(c.weight, &clipped);
    EXPECT_EQ(loaded_value(v), c.loaded) << c.weight;
    EXPECT_EQ(static_cast<int>(static_cast<float>(v) * 0.18f), c.loaded) << c.weight;  // float loader
    EXPECT_EQ(clipped, c.clipped) << c.weight;
    EXPECT_LE(std::abs(v), NN_FILE_LIMIT);
  }
  // Every weight on the grid within the limit survives the trip.
  for (int q = -5401; q <= 5401; ++q) {
    bool clipped = true;
    int v = file_value(static_cast<float>(q) / 1800, &clipped);
    ASSERT_FALSE(clipped) << q;
    ASSERT_EQ(loaded_value(v), q);
    ASSERT_EQ(static_cast<int>(static_cast<float>(v) * 0.18f), q);
  }
}

TEST(TrainingExport, FileLayoutAndClipCounts) {
  Model m;
  init_model(m, 64, 3);
  m.bias1 = -0.667f;
  m.w1[5] = 4.0f;    // clipped
  m.w2[70] = -3.5f;  // clipped
  std::string path = (std::filesystem::temp_directory_path() / "orvex_export_test.nn").string();
  ExportStats stats;
  ASSERT_TRUE(write_network_file(path, m, 1, stats));
  EXPECT_EQ(stats.clipped, 2);
  EXPECT_EQ(stats.clipped_w1, 1);
  EXPECT_EQ(stats.clipped_w2, 1);
  EXPECT_EQ(stats.max_file_value, NN_FILE_LIMIT);

  const int64_t n = 1572LL * 64 + 8 * 64 + 8;
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), 18 + 2 * n);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int16_t header[7];
  int32_t count;
  ASSERT_EQ(fread(header, sizeof(header), 1, f), 1u);
  ASSERT_EQ(fread(&count, sizeof(count), 1, f), 1u);
  std::vector<int16_t> values(static_cast<size_t>(n));
  ASSERT_EQ(fread(values.data(), 2, values.size(), f), values.size());
  fclose(f);
  const int16_t expected[7] = {1, 1, 1536, 36, 64, 0, 7};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(header[i], expected[i]) << i;
  EXPECT_EQ(count, n);
  const int16_t* tail = &values[static_cast<size_t>(n) - 8];
  EXPECT_EQ(loaded_value(tail[1]), -1201);  // the shared first-layer bias
  for (int i : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(tail[i], 0);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(values[1572 * 64 + 7 * 64 + j], 0);  // unused bucket row

  QuantNet net;
  std::string error;
  ASSERT_TRUE(read_network_file(path, net, error)) << error;
  EXPECT_EQ(net.bias1, -1201);
  EXPECT_EQ(net.w1[5], 5401);
  EXPECT_EQ(net.w1[6], std::lround(m.w1[6] * 1800));

  // A run that starts from the file (train --init) has the loaded weights,
  // and exporting them again writes the same file values.
  Model back;
  ASSERT_TRUE(model_from_network_file(path, back, error)) << error;
  EXPECT_EQ(back.hidden, 64);
  EXPECT_FLOAT_EQ(back.w1[5], 5401.0f / 1800);
  EXPECT_FLOAT_EQ(back.bias1, -1201.0f / 1800);
  ExportStats again_stats;
  std::vector<int16_t> again = network_file_values(back, again_stats);
  ASSERT_EQ(again.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(loaded_value(again[i]), loaded_value(values[i])) << i;

  // A file cut short is refused.
  std::filesystem::resize_file(path, 18 + n);
  EXPECT_FALSE(read_network_file(path, net, error));
  std::filesystem::remove(path);
}

TEST(TrainingExport, IntegerScoresFollowTheFloatModel) {
  std::vector<TrainingRecord> recs = material_records(800);
  Model m;
  init_model(m, 128, 4);
  TrainState s;
  {
    Trainer trainer(m, s, 2);
    train_epochs(trainer, recs, 20, 0.005f);
  }
  std::string path = (std::filesystem::temp_directory_path() / "orvex_export_scores.nn").string();
  ExportStats stats;
  ASSERT_TRUE(write_network_file(path, m, 1, stats));
  QuantNet net;
  std::string error;
  ASSERT_TRUE(read_network_file(path, net, error)) << error;
  std::filesystem::remove(path);

  std::vector<float> scratch(m.hidden);
  double sum = 0, spread = 0;
  for (const TrainingRecord& r : recs) {
    NetInputs in;
    ASSERT_TRUE(record_inputs(r, in));
    float f = model_score(m, in, scratch.data());
    int q = quantised_score(net, in);
    // Quantisation and the engine's logistic approximation: a few
    // centipawns in ordinary positions.
    if (std::fabs(f) < 600) {
      EXPECT_NEAR(q, f, 6) << f;
    }
    sum += std::fabs(q - f);
    spread += std::fabs(f);
  }
  EXPECT_LT(sum / recs.size(), 3.0);
  EXPECT_GT(spread / recs.size(), 50.0);  // the model learned to tell positions apart
}

TEST(TrainingExport, IntegerScoresClampAtTheEngineBounds) {
  QuantNet net;
  net.hidden = 32;
  net.w1.assign(1572 * 32, 0);
  net.w2.assign(8 * 32, 0);
  NetInputs in;
  in.count = 1;
  in.index[0] = 1554;
  in.bucket = 0;
  struct Case {
    int16_t acc, out;
    double score, tolerance;
  } cases[] = {
      {0, 0, 0, 0},
      {32767, 5401, 1919, 0},     // far beyond the clamp
      {32767, -5401, -1919, 0},
      {-32768, 5401, -1919, 0},   // a negative unit passes at a 32nd
      {1800, 60, 166.67 * 32 * 60 / 1800, 2},
      {-1800, 60, 166.67 * 32 * -56 * 60 / (1800.0 * 1800), 1},  // -1800 / 32 truncates to -56
  };
  for (const Case& c : cases) {
    for (int j = 0; j < 32; ++j) {
      net.w1[1554 * 32 + j] = c.acc;
      net.w2[j] = c.out;
    }
    EXPECT_NEAR(quantised_score(net, in), c.score, c.tolerance) << c.acc << " " << c.out;
  }
}

}  // namespace
