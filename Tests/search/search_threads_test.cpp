#include <gtest/gtest.h>

#include <thread>

#include "board/fen.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "search/thread.h"
#include "search/time.h"
#include "search_fixture.h"

namespace {

using search_test::move_text;
using search_test::set_game;

class SearchThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { search_test::reset_settings(); }
  void TearDown() override {
    search_test::reset_settings();
    set_game(START_FEN);
  }
};

TEST_F(SearchThreadsTest, FourThreadsShareOneSearch) {
  set_game("r1bqkb1r/pp1ppppp/2n2n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R b KQkq -");
  options.Threads = 4;
  options.depth_limit = 9;
  options.noise = 0;  // progress lines from thread 0 while helpers run
  testing::internal::CaptureStdout();
  Move best = search_test::run_fresh_search();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(best, 0);
  EXPECT_EQ(control.completed_depth.load(), 9);
  EXPECT_NE(out.find("info depth 9 "), std::string::npos);
  // Helpers were searching: more nodes in total than thread 0 alone, and
  // every helper slot is empty again after the search.
  EXPECT_GT(control.total_nodes, thread_slot(0)->nodes.load());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(thread_slot(i), nullptr);
  // A later summation finds only thread 0's record.
  set_state(STATE_SEARCHING);
  sum_statistics();
  set_state(0);
  EXPECT_EQ(control.total_nodes, thread_slot(0)->nodes.load());
}

TEST_F(SearchThreadsTest, MateFoundWithHelpers) {
  set_game("r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1");
  options.Threads = 3;
  options.depth_limit = 12;
  Move best = search_test::run_fresh_search();
  EXPECT_EQ(control.score.load(), 9994);
  EXPECT_EQ(move_text(best), "f6a6");
}

// The driver's way: a detached master, the time check between polls, and a
// stop from outside (as the UCI `stop` does).
TEST_F(SearchThreadsTest, DetachedSearchStopsOnTimeAndOnRequest) {
  set_game(START_FEN);
  options.Threads = 4;
  options.depth_limit = 80;
  options.level_moves = 1;
  options.level_time = 0.3f;
  set_state(STATE_SEARCHING);
  PrepareSearch();
  control.iteration_depth.store(0);
  control.stop.store(0);
  double start = platform::now_seconds();
  std::thread(search_master).detach();
  while (!(load_state() & STATE_FINISHED)) {
    CheckTime();
    platform::sleep_ms(1);
  }
  double took = platform::now_seconds() - start;
  set_state(0);
  EXPECT_LT(took, 2.0);
  EXPECT_GE(control.completed_depth.load(), 2);
  EXPECT_NE(control.pv[1], 0);

  // Pondering: no time check; the search waits for a stop.
  options.level_time = 0.01f;
  set_state(STATE_PONDERING);
  PrepareSearch();
  control.iteration_depth.store(0);
  control.stop.store(0);
  std::thread(search_master).detach();
  platform::sleep_ms(50);
  CheckTime();
  EXPECT_FALSE(load_state() & STATE_FINISHED);
  control.stop.store(1);
  add_state_bits(STATE_STOP);
  while (!(load_state() & STATE_FINISHED)) platform::sleep_ms(1);
  set_state(0);
  EXPECT_NE(control.pv[1], 0);
}

}  // namespace
