// The tablebases inside a search: the root move played at once once the
// fifty-move counter reaches 10, the shown score bounded by the root result,
// tablebase hits below the root, and the same drawing move every time.

#include <gtest/gtest.h>

#include <string>

#include "../search/search_fixture.h"
#include "board/makemove.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"
#include "tb_test_util.h"

using namespace tb_test;

namespace {

class TablebaseSearch : public TablebaseTest {
 protected:
  void SetUp() override {
    search_test::reset_settings();
    init_path(data_dir());
  }
  void TearDown() override {
    TablebaseTest::TearDown();
    search_test::reset_settings();
    search_test::set_game("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
  }
  // The game position with a fifty-move counter.
  static Position& game(const char* fen, int rule50) {
    search_test::set_game(fen);
    Position& pos = search_test::init_engine()->position;
    EXPECT_TRUE(position_is_sound(pos)) << fen;
    pos.rule50 = static_cast<uint8_t>(rule50);
    return pos;
  }
  static std::string search(int depth) {
    options.depth_limit = static_cast<int8_t>(depth);
    options.noise = 0;
    testing::internal::CaptureStdout();
    search_test::run_fresh_search();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(TablebaseSearch, RootMoveIsPlayedAtOnceFromCounterTen) {
  const char* fen = "8/8/8/8/8/2k5/8/KQ6 w - -";
  Position& pos = game(fen, 12);
  Move expected = 0;
  int distance;
  ASSERT_EQ(root_probe(pos, &expected, &distance), 4);
  search(20);
  EXPECT_EQ(control.pv[1], expected);
  EXPECT_EQ(control.pv[2], 0);
  EXPECT_EQ(control.completed_depth.load(), 99);
  EXPECT_EQ(control.score.load(), 9799);
  EXPECT_EQ(control.root_tb_result, 4);
  EXPECT_GE(control.tb_hits, 1u);

  // Below 10 the search runs; the tablebase only bounds the shown score.
  game(fen, 5);
  std::string out = search(6);
  EXPECT_EQ(control.completed_depth.load(), 6);
  EXPECT_EQ(control.root_tb_result, 4);
  EXPECT_NE(out.find("info depth 6 "), std::string::npos) << out;
  EXPECT_TRUE(out.find("score cp 9800 ") != std::string::npos || out.find("score mate ") != std::string::npos)
      << out;
}

TEST_F(TablebaseSearch, LostAndDrawnRootsShowTheirResult) {
  game("8/8/8/8/8/2k5/8/KQ6 b - -", 0);
  std::string out = search(5);
  EXPECT_EQ(control.root_tb_result, 0);
  EXPECT_TRUE(out.find("score cp -9800 ") != std::string::npos || out.find("score mate -") != std::string::npos)
      << out;

  game("1k6/8/8/4p3/8/8/6K1/8 w - -", 0);
  out = search(7);
  EXPECT_EQ(control.root_tb_result, 2);
  EXPECT_NE(out.find("info depth 7 seldepth"), std::string::npos);
  EXPECT_NE(out.find(" score cp 0 "), std::string::npos) << out;
}

TEST_F(TablebaseSearch, DrawnRootMoveIsTheSameEveryTime) {
  const char* fen = "1k6/8/8/4p3/8/8/6K1/8 w - -";
  game(fen, 20);
  search(10);
  Move first = control.pv[1];
  EXPECT_EQ(control.completed_depth.load(), 99);
  EXPECT_EQ(control.root_tb_result, 2);
  for (int i = 0; i < 3; ++i) {
    game(fen, 20 + i);
    search(10);
    EXPECT_EQ(control.pv[1], first);
  }
}

TEST_F(TablebaseSearch, SearchedMoveNeverGivesAwayTheResult) {
  // Won roots with the counter below 10 are searched; after a quiet move
  // the search meets no table, and at depth 7 it prefers a move that only
  // draws here (Rc5, and Kf4 for black). The move played keeps the win.
  for (const char* fen : {"2R5/8/3K4/1k6/8/7n/8/8 w - -", "5N2/8/8/8/8/3r1k1K/8/8 b - -"}) {
    Position& pos = game(fen, 1);
    search(7);
    EXPECT_EQ(control.root_tb_result, 4) << fen;
    EXPECT_EQ(root_move_wdl(pos, control.pv[1]), 4) << fen << " " << search_test::move_text(control.pv[1]);
  }
}

TEST_F(TablebaseSearch, ProbesBelowTheRoot) {
  // Five men: no table for the root, but captures lead into the 4-man
  // tables. The probe answers only right after a capture or pawn move.
  game("8/8/4k3/8/2r5/8/2PR4/3K4 w - -", 0);
  search(9);
  EXPECT_EQ(control.completed_depth.load(), 9);
  EXPECT_EQ(control.root_tb_result, -1);
  EXPECT_GT(control.tb_hits, 0u);
  EXPECT_NE(control.pv[1], 0);

  // Without tables the same search makes no hits.
  init_path("");
  game("8/8/4k3/8/2r5/8/2PR4/3K4 w - -", 0);
  search(9);
  EXPECT_EQ(control.tb_hits, 0u);
}

}  // namespace
