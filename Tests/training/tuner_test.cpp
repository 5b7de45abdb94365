// The tuner: its linear model scores every position exactly as the
// evaluation does for any whole-number tables, only quiet positions that the
// hand-crafted score decides are kept, the scale fit finds a known scale,
// the tuned space keeps the fixed zeros and the mirrored ties, and a run is
// reproducible, thread count aside, and writes text the loader accepts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../eval/eval_positions.h"
#include "board/fen.h"
#include "eval/params.h"
#include "search/thread.h"
#include "tools/training_data.h"
#include "training/engine_session.h"
#include "training/tune_data.h"
#include "training/tune_model.h"
#include "training/tune_space.h"
#include "training/tuner.h"
#include "training/worker_pool.h"

namespace {

namespace fs = std::filesystem;

// Restores the built-in parameters after a test changed them.
struct RestoreParams {
  ~RestoreParams() {
    testing::internal::CaptureStdout();
    init_eval_params();
    testing::internal::GetCapturedStdout();
  }
};

TrainingRecord record_of(const std::string& fen, int result) {
  SearchThread& game = *start_engine_session(1, nullptr);
  set_fen(game.position, fen.c_str());
  TrainingRecord rec;
  pack_training_record(game.position, result, 0, 0, rec);
  return rec;
}

// Every position of the sample games, with a result that follows a simple
// rule the tables can partly learn (white wins where white's pieces stand
// further up the board), so that tuning has something to fit.
std::vector<TrainingRecord> game_records() {
  std::vector<TrainingRecord> out;
  for (const std::string& fen : eval_test::sample_positions()) {
    int advance = 0;
    size_t rank = 8;
    for (char ch : fen.substr(0, fen.find(' '))) {
      if (ch == '/') rank--;
      else if (ch >= 'A' && ch <= 'Z' && ch != 'K' && ch != 'P') advance += static_cast<int>(rank) - 4;
      else if (ch >= 'a' && ch <= 'z' && ch != 'k' && ch != 'p') advance += static_cast<int>(rank) - 5;
    }
    int white = advance > 2 ? 1 : advance < -2 ? -1 : 0;
    bool white_moves = fen.find(" w ") != std::string::npos;
    out.push_back(record_of(fen, (white_moves ? white : -white) * TRAINING_RESULT_WIN));
  }
  return out;
}

std::vector<std::string> all_tables() {
  return {"PST_P1", "PST_P2", "PST_CP", "PST_DP", "PST_N", "PST_B", "PST_R", "PST_Q", "PST_K"};
}

TEST(TrainingTuner, ModelScoresLikeTheEvaluationForAnyTables) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  RestoreParams restore;
  WorkerPool pool(2);
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "free");
    TuneSpace space;
    std::string error;
    ASSERT_TRUE(make_tune_space(all_tables(), mirror ? all_tables() : std::vector<std::string>{}, false, space,
                                error))
        << error;
    TuneSet set;
    TuneStats stats;
    build_tune_set(game_records(), space, pool, set, stats);
    ASSERT_GT(set.samples.size(), 3000u);

    // The built-in tables, then random tables over the whole range.
    std::vector<double> mg, eg;
    current_weights(space, mg, eg);
    if (!mirror) {
      EvalCheck c = check_against_evaluation(set, mg.data(), eg.data(), 1.0, pool);
      EXPECT_EQ(c.mismatches, 0);
    }
    uint64_t x = 12345;
    for (int round = 0; round < 2; round++) {
      for (int p = 0; p < space.size(); p++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        mg[p] = space.low[p] + static_cast<int>((x >> 33) % (space.high[p] - space.low[p] + 1));
        eg[p] = space.low[p] + static_cast<int>((x >> 13) % (space.high[p] - space.low[p] + 1));
      }
      testing::internal::CaptureStdout();
      apply_weights(space, mg, eg);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EvalCheck c = check_against_evaluation(set, mg.data(), eg.data(), 1.0, pool);
      EXPECT_EQ(c.mismatches, 0);
      EXPECT_NEAR(c.error, model_error(set, mg.data(), eg.data(), 1.0, pool), 1e-12);
    }
    testing::internal::CaptureStdout();
    init_eval_params();
    testing::internal::GetCapturedStdout();
  }
}

// Scalars get their counts from a finite difference of the evaluation. The
// ones added whole (material, structure, threats) stay exact; the ones
// scaled by fractions are exact up to the truncation of each product.
TEST(TrainingTuner, ScalarCountsFollowTheEvaluation) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  RestoreParams restore;
  WorkerPool pool(2);
  TuneSpace space;
  std::string error;
  ASSERT_TRUE(make_tune_space({"PST_N"}, {}, true, space, error)) << error;
  TuneSet set;
  TuneStats stats;
  build_tune_set(game_records(), space, pool, set, stats);
  std::vector<double> mg, eg;
  current_weights(space, mg, eg);
  EXPECT_EQ(check_against_evaluation(set, mg.data(), eg.data(), 1.0, pool).mismatches, 0);

  const char* whole[] = {"mtl_knight", "mtl_rook", "bishop_pair", "pawn_isolated", "rook_openfile", "hung_minor",
                         "stm_bonus"};
  for (const char* name : whole) {
    int r = 0;
    while (strcmp(eval_params.records[r].name, name) != 0) r++;
    mg[space.param_of[r]] += 17;
    eg[space.param_of[r]] -= 11;
  }
  testing::internal::CaptureStdout();
  apply_weights(space, mg, eg);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(check_against_evaluation(set, mg.data(), eg.data(), 1.0, pool).mismatches, 0);

  for (int p = 0; p < space.size(); p++) {
    mg[p] = std::round(mg[p] * 1.2 + 5);
    eg[p] = std::round(eg[p] * 0.9 - 3);
  }
  testing::internal::CaptureStdout();
  apply_weights(space, mg, eg);
  testing::internal::GetCapturedStdout();
  EvalCheck c = check_against_evaluation(set, mg.data(), eg.data(), 1.0, pool);
  EXPECT_NEAR(c.error, model_error(set, mg.data(), eg.data(), 1.0, pool), 2e-4);
  EXPECT_LT(c.mismatches, static_cast<int64_t>(set.samples.size()));
}

TEST(TrainingTuner, KeepsQuietPositionsThatTheHandCraftedScoreDecides) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  TuneSpace space;
  std::string error;
  ASSERT_TRUE(make_tune_space({"PST_N"}, {}, false, space, error));
  struct Case {
    const char* fen;
    int64_t TuneStats::*counter;
  } cases[] = {
      {START_FEN, &TuneStats::kept},
      {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -", &TuneStats::kept},
      // A knight hangs to a pawn: the capture changes the score.
      {"rnbqkb1r/pppp1ppp/8/4p3/4n3/5P2/PPPPP1PP/RNBQKBNR w KQkq -", &TuneStats::noisy},
      {"rnbqkbnr/ppppp2p/5p2/6pQ/4P3/8/PPPP1PPP/RNB1KBNR b KQkq -", &TuneStats::in_check},
      // King and pawn against king, and bishop and knight: the endgame rules decide.
      {"8/8/8/4k3/8/8/4P3/4K3 w - -", &TuneStats::special},
      {"8/8/8/8/8/2K5/8/k1B1N3 w - -", &TuneStats::special},
  };
  WorkerPool pool(1);
  for (const Case& c : cases) {
    TuneSet set;
    TuneStats stats;
    build_tune_set({record_of(c.fen, 0)}, space, pool, set, stats);
    EXPECT_EQ(stats.read, 1) << c.fen;
    EXPECT_EQ(stats.*c.counter, 1) << c.fen;
    EXPECT_EQ(set.samples.size(), c.counter == &TuneStats::kept ? 1u : 0u) << c.fen;
  }
  // A record that is no position.
  TrainingRecord bad = record_of(START_FEN, 0);
  bad.board[0] = 0x77;
  TuneSet set;
  TuneStats stats;
  build_tune_set({bad}, space, pool, set, stats);
  EXPECT_EQ(stats.malformed, 1);
}

TEST(TrainingTuner, ScaleFitFindsTheScaleOfTheResults) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  TuneSpace space;
  std::string error;
  ASSERT_TRUE(make_tune_space({"PST_N"}, {}, false, space, error));
  WorkerPool pool(3);
  TuneSet set;
  TuneStats stats;
  build_tune_set(game_records(), space, pool, set, stats);
  std::vector<double> mg, eg;
  current_weights(space, mg, eg);
  for (double k : {0.6, 1.7}) {
    for (size_t i = 0; i < set.samples.size(); i++)
      set.samples[i].target = static_cast<float>(1 / (1 + std::exp(-k * model_score(set, i, mg.data(), eg.data()) / 166.67)));
    EXPECT_NEAR(fit_scale(set, mg.data(), eg.data(), pool), k, 0.01);
  }
}

TEST(TrainingTuner, SpaceKeepsFixedZerosAndTiesMirroredSquares) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  TuneSpace space;
  std::string error;
  TuneConfig cfg;
  ASSERT_TRUE(make_tune_space(cfg.tables, cfg.mirrored, false, space, error));
  // P2 without ranks 1 and 8, CP and DP mirrored, four full piece tables.
  EXPECT_EQ(space.size(), 48 + 24 + 24 + 4 * 64);
  auto record = [](int table, const char* sq) { return 43 + 64 * table + (sq[0] - 'a') + 8 * (sq[1] - '1'); };
  EXPECT_EQ(space.param_of[record(2, "b3")], space.param_of[record(2, "g3")]);  // PST_CP
  EXPECT_NE(space.param_of[record(1, "b3")], space.param_of[record(1, "g3")]);  // PST_P2
  EXPECT_EQ(space.param_of[record(1, "e1")], -1);
  EXPECT_EQ(space.param_of[record(3, "d8")], -1);
  EXPECT_EQ(space.param_of[record(0, "e4")], -1);  // PST_P1 not asked for
  for (int p = 0; p < space.size(); p++) {
    EXPECT_EQ(space.low[p], -83);
    EXPECT_EQ(space.high[p], 100);
  }

  ASSERT_TRUE(make_tune_space({"K", "P1"}, {}, true, space, error));
  EXPECT_EQ(space.size(), 42 + 32 + 48);  // scalars without mtl_imbalance
  EXPECT_EQ(space.param_of[41], -1);      // mtl_imbalance
  EXPECT_EQ(space.param_of[record(8, "d4")], -1);
  EXPECT_GE(space.param_of[record(8, "h1")], 0);
  EXPECT_EQ(space.low[space.param_of[record(8, "h1")]], -99);

  EXPECT_FALSE(make_tune_space({"PST_X"}, {}, false, space, error));
  EXPECT_NE(error.find("PST_X"), std::string::npos);
  EXPECT_FALSE(make_tune_space({}, {}, false, space, error));
}

TEST(TrainingTuner, ParameterTextHasTheBuiltInLayout) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  EXPECT_EQ(format_param_text(), builtin_param_text);

  // The source form, with quotes and comments taken off, is the tables'
  // part of the text.
  std::istringstream lines(format_table_source());
  std::string line, joined;
  int count = 0;
  while (std::getline(lines, line)) {
    size_t a = line.find('"'), b = line.rfind('"');
    ASSERT_NE(a, b) << line;
    joined += line.substr(a + 1, b - a - 1);
    count++;
  }
  EXPECT_EQ(count, 9 * 9);
  // The source writes the line end as the escape "\n".
  std::string unescaped;
  for (size_t i = 0; i < joined.size(); i++) {
    if (joined[i] == '\\' && i + 1 < joined.size() && joined[i + 1] == 'n') {
      unescaped += '\n';
      i++;
    } else {
      unescaped += joined[i];
    }
  }
  std::string text = builtin_param_text;
  size_t first = text.find("PST_P1"), last = text.find("ttune");
  EXPECT_EQ(unescaped, text.substr(first, last - first));
}

// Records for a run in a fresh folder.
std::string write_records(const fs::path& dir, const std::vector<TrainingRecord>& recs) {
  fs::create_directories(dir);
  std::string path = (dir / "records.bin").string();
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  write_training_records(f, recs.data(), recs.size());
  fclose(f);
  return path;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrainingTuner, RunIsReproducibleAndFitsBetter) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  RestoreParams restore;
  const fs::path dir = fs::temp_directory_path() / "orvex_tuner_test";
  fs::remove_all(dir);
  std::vector<TrainingRecord> recs = game_records();
  TuneConfig cfg;
  cfg.data = {write_records(dir, recs)};
  cfg.passes = 4;
  cfg.batch = 700;
  cfg.lr = 2.0;
  cfg.seed = 7;
  cfg.quiet_output = true;
  std::string texts[2];
  for (int run = 0; run < 2; run++) {
    cfg.threads = run == 0 ? 1 : 3;
    cfg.out = (dir / ("out" + std::to_string(run) + ".txt")).string();
    cfg.cpp_out = (dir / "tables.txt").string();
    ASSERT_EQ(run_tuning(cfg), 0);
    texts[run] = read_text(cfg.out);
    testing::internal::CaptureStdout();
    init_eval_params();
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_NE(texts[0], builtin_param_text);
  EXPECT_FALSE(read_text(cfg.cpp_out).empty());

  // The result loads without complaint, lowers the error on the records,
  // and keeps the rules of the tables.
  TuneSpace space;
  std::string error;
  ASSERT_TRUE(make_tune_space(cfg.tables, cfg.mirrored, false, space, error));
  WorkerPool pool(2);
  TuneSet set;
  TuneStats stats;
  build_tune_set(recs, space, pool, set, stats);
  std::vector<double> mg, eg;
  current_weights(space, mg, eg);
  const double k = fit_scale(set, mg.data(), eg.data(), pool);
  const double before = model_error(set, mg.data(), eg.data(), k, pool);
  testing::internal::CaptureStdout();
  load_eval_params_text(texts[0].c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  current_weights(space, mg, eg);
  EXPECT_LT(model_error(set, mg.data(), eg.data(), k, pool), before);
  const EvalHandles& h = eval_handles;
  for (int sq = 0; sq < 64; sq++) {
    for (const PstHandles* t : {&h.pst_p2, &h.pst_cp, &h.pst_dp, &h.pst_n, &h.pst_b, &h.pst_r, &h.pst_q}) {
      const EvalParam& p = *(*t)[sq];
      EXPECT_TRUE(p.mg >= -83 && p.mg <= 100 && p.eg >= -83 && p.eg <= 100) << p.name << " " << sq;
    }
    for (const PstHandles* t : {&h.pst_cp, &h.pst_dp}) EXPECT_EQ((*t)[sq]->value, (*t)[sq ^ 7]->value) << sq;
    if (sq < 8 || sq >= 56) {
      EXPECT_EQ(h.pst_p2[sq]->value, 0) << sq;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
