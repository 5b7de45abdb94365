#include <gtest/gtest.h>

#include <cmath>

#include "board/fen.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "search/thread.h"
#include "search/time.h"
#include "search_fixture.h"

namespace {

class SearchTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search_test::reset_settings();
    search_test::set_game(START_FEN);
    options.UCI_Elo = 2400;
    options.calib_elo = 2400;
  }
  void TearDown() override {
    control.stop.store(0);
    set_state(0);
    options.calib_elo = 0;
    options.calib_nps = 0;
  }
  // history_count of the game record stands for the plies played.
  void set_ply(int ply) { game_record()->history_count = static_cast<int16_t>(ply); }
};

TEST_F(SearchTimeTest, TargetTimes) {
  struct Case {
    const char* name;
    int level_moves;
    float clock, increment, level_time;
    int ply, ponder, elo, moves_to_go;
    bool uci;
    double target;
  } cases[] = {
      {"sudden death, ply 0", 0, 60, 0, 0, 0, 0, 2400, 0, true, 60.0 / 33},
      {"sudden death, ponder", 0, 60, 0, 0, 0, 1, 2400, 0, true, 60.0 / 33 * 1.3},
      {"sudden death, ply 21", 0, 60, 0, 0, 21, 0, 2400, 0, true, 60.0 / (33 - 10)},
      {"sudden death, ply 40", 0, 60, 0, 0, 40, 0, 2400, 0, true, 60.0 / 23},
      {"increment 1 s, clock 10 s", 0, 10, 1, 0, 40, 0, 2400, 0, true, 10.0 / 23 + 10.0 / 12},
      {"movetime 2 s", 1, 0, 0, 2, 10, 0, 2400, 0, true, 2.0},
      {"movetime 2 s, limited Elo", 1, 0, 0, 2, 10, 0, 2399, 0, true, 2.0 * 0.85},
      {"movetime, ponder, moves to go 5", 1, 0, 0, 2, 10, 1, 2400, 5, true, 2.0 * 1.3},
      {"40 moves in UCI, movestogo 9", 40, 90, 0, 0, 30, 0, 2400, 9, true, 9.0},
      {"40 moves, console, ply 30", 40, 90, 0, 0, 30, 1, 2400, 0, false, 90.0 / 26 * 1.3},
      {"movestogo -1 does not divide by zero", 40, 90, 0, 0, 30, 0, 2400, -1, true, 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.level_moves = static_cast<uint8_t>(c.level_moves);
    options.level_time = c.level_time;
    options.increment = c.increment;
    options.Ponder = static_cast<int16_t>(c.ponder);
    options.UCI_Elo = static_cast<int16_t>(c.elo);
    options.calib_elo = static_cast<float>(c.elo);
    options.uci_mode = c.uci;
    control.clock[WHITE] = c.clock;
    control.moves_to_go = static_cast<int16_t>(c.moves_to_go);
    set_ply(c.ply);
    PrepareSearch();
    EXPECT_NEAR(control.target_time, c.target, 1e-4);
    if (c.level_moves == 1) {
      EXPECT_FLOAT_EQ(control.clock[WHITE], c.level_time);
    }
  }
  options.uci_mode = 1;
  set_ply(0);
}

TEST_F(SearchTimeTest, PreparationResetsTheResults) {
  control.tt_generation = 30;
  control.completed_depth.store(9);
  control.score_history[3].store(55);
  control.nodes_per_depth[4].store(1000);
  control.single_reply.store(1);
  PrepareSearch();
  EXPECT_EQ(control.tt_generation, 31);
  PrepareSearch();
  EXPECT_EQ(control.tt_generation, 1) << "generations run 1..31";
  EXPECT_EQ(control.completed_depth.load(), 0);
  EXPECT_EQ(control.score_history[3].load(), -10001);
  EXPECT_EQ(control.nodes_per_depth[4].load(), 0u);
  EXPECT_EQ(control.single_reply.load(), 0);
  EXPECT_EQ(control.score.load(), -10000);
  EXPECT_EQ(control.root_side, WHITE);

  game_record()->position.rule50 = 101;
  PrepareSearch();
  EXPECT_EQ(control.score.load(), 0);
  game_record()->position.rule50 = 0;

  options.Hash = 0;
  PrepareSearch();
  EXPECT_EQ(control.tt_enabled, 0);
  options.Hash = 16;
  control.tt_enabled = 1;
}

TEST_F(SearchTimeTest, EloModelAndStrengthLimit) {
  // The fitted model at the levels it was checked at: a change of its
  // constants is a refit, and these speeds move with it.
  struct Anchor {
    int elo;
    double nps;
  };
  const Anchor anchors[] = {{1500, 1061}, {2000, 24700}, {2400, 306408}};
  for (const Anchor& a : anchors) {
    double nps = nps_from_elo(a.elo);
    EXPECT_NEAR(nps, a.nps, a.nps * 0.01) << a.elo;
    EXPECT_NEAR(elo_from_nps(nps), a.elo, 0.5) << a.elo;
  }
  // Strictly rising over the whole bisection bracket, so the bisection finds
  // one speed for every Elo.
  double last = elo_from_nps(ELO_OFFSET);
  EXPECT_EQ(last, 0);
  for (double s = ELO_OFFSET + 1; s < 10000000; s *= 1.5) {
    double e = elo_from_nps(s);
    EXPECT_GT(e, last) << s;
    last = e;
  }
  // A request below the model's range still ends, at the slow end.
  EXPECT_LT(nps_from_elo(200), ELO_OFFSET + 20);

  options.calib_nps = 2000000;
  options.calib_elo = static_cast<float>(elo_from_nps(2000000));
  options.UCI_LimitStrength = 1;
  options.UCI_Elo = 2000;
  PrepareSearch();
  EXPECT_NEAR(control.target_nps, anchors[1].nps, anchors[1].nps * 0.01);
  EXPECT_EQ(options.UCI_LimitStrength, 1);

  options.UCI_Elo = 3500;  // above the calibrated strength: limit off
  PrepareSearch();
  EXPECT_EQ(options.UCI_LimitStrength, 0);
  EXPECT_FLOAT_EQ(control.target_nps, 2000000);
  EXPECT_EQ(options.UCI_Elo, static_cast<int>(options.calib_elo));

  options.UCI_Elo = 1700;  // limit off: the calibration decides
  PrepareSearch();
  EXPECT_FLOAT_EQ(control.target_nps, 2000000);
  EXPECT_EQ(options.UCI_Elo, static_cast<int>(options.calib_elo));
}

// The stop decision against a thread 0 record whose results we set.
class SearchTimeCheckTest : public SearchTimeTest {
 protected:
  void SetUp() override {
    SearchTimeTest::SetUp();
    ASSERT_EQ(prepare_thread(0), 0);
    options.level_moves = 0;
    options.MoveOverhead = 10;
    control.clock[WHITE] = 40;
    set_ply(40);
    PrepareSearch();
    set_state(STATE_SEARCHING);
    control.iteration_depth.store(10);
    control.score.store(30);
    for (int d = 0; d < MAX_DEPTH_ENTRIES; ++d) control.score_history[d].store(30);
    control.best_move_change_depth.store(3);
    control.target_time = 1.0f;
  }
  // Pretend `seconds` have passed since the search started.
  void set_elapsed(double seconds) { control.start_time = platform::now_seconds() - seconds; }
  bool check_at(double seconds) {
    control.stop.store(0);
    set_elapsed(seconds);
    CheckTime();
    return control.stop.load() != 0;
  }
};

TEST_F(SearchTimeCheckTest, StableSearchStopsBeforeTheTarget) {
  // Depth 10, best move stable since depth 3: 0.25 * base less time.
  EXPECT_FALSE(check_at(0.70));
  EXPECT_TRUE(check_at(0.76));
}

TEST_F(SearchTimeCheckTest, FailLowGetsAQuarterOfTheRemainingTime) {
  // 40 s on the clock: the limit is base + 0.25 * (40 - elapsed) - overhead,
  // which elapsed reaches at 8.79 s.
  thread_slot(0)->root_status.store(1);
  EXPECT_FALSE(check_at(8.7));
  EXPECT_TRUE(check_at(8.9));
  thread_slot(0)->root_status.store(0);
}

TEST_F(SearchTimeCheckTest, FirstIterationHoldsTheBudgetWithoutExtensions) {
  // Before depth 2 there are no results to extend for: the target less the
  // overhead (1 s - 10 ms) holds, a failing low included, and before the
  // first iteration has even started (depth 0).
  thread_slot(0)->root_status.store(1);
  for (int depth : {0, 1}) {
    control.iteration_depth.store(static_cast<int8_t>(depth));
    EXPECT_FALSE(check_at(0.98)) << depth;
    EXPECT_TRUE(check_at(0.995)) << depth;
  }
  thread_slot(0)->root_status.store(0);
  // A ponder search never stops by the clock; a benchmark does.
  control.iteration_depth.store(10);
  set_state(STATE_PONDERING);
  EXPECT_FALSE(check_at(100));
  set_state(STATE_BENCH);
  EXPECT_TRUE(check_at(100));
}

TEST_F(SearchTimeCheckTest, SingleReplyAndLowClock) {
  // One legal move: answered at once at any depth, unless the search is an
  // analysis (`go infinite`), which waits for `stop` in any case.
  control.single_reply.store(1);
  for (int depth : {0, 1, 6}) {
    control.iteration_depth.store(static_cast<int8_t>(depth));
    EXPECT_TRUE(check_at(0.0)) << depth;
  }
  control.infinite.store(1);
  EXPECT_FALSE(check_at(0.0));
  control.infinite.store(0);
  control.single_reply.store(0);
  // Less than three move overheads left on the clock, at any depth.
  control.clock[WHITE] = 0.02f;
  control.target_time = 100;
  for (int depth : {1, 10}) {
    control.iteration_depth.store(static_cast<int8_t>(depth));
    EXPECT_TRUE(check_at(0.0)) << depth;
  }
}

}  // namespace
