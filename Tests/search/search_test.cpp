#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "search/root.h"
#include "search/signature.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search_fixture.h"
#include "tools/bench.h"

namespace {

using search_test::find_move;
using search_test::move_text;
using search_test::run_fresh_search;
using search_test::set_game;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class SearchRootTest : public ::testing::Test {
 protected:
  void SetUp() override { search_test::reset_settings(); }
  void TearDown() override {
    search_test::reset_settings();
    set_game(START_FEN);
  }
  // The final info line, as the driver prints it after a search.
  std::string final_info() {
    testing::internal::CaptureStdout();
    print_search_info(0, 0, control.completed_depth.load(), control.score.load(), control.pv);
    std::string s = testing::internal::GetCapturedStdout();
    return s;
  }
};

TEST_F(SearchRootTest, FindsMatesWithExactScores) {
  struct Case {
    const char* fen;
    int score;
    const char* mate_text;
    const char* best;  // nullptr when several moves mate as fast
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R6K w - - 0 1", 9998, "score mate 1 ", "a1a8"},
      {"k7/8/2K5/8/8/8/8/7R w - - 0 1", 9996, "score mate 2 ", nullptr},
      {"6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", 9996, "score mate 2 ", "g2g1"},
      {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 9994, "score mate 3 ", "f6a6"},
      {"k7/8/1K6/8/8/8/8/7R b - - 0 1", -9997, "score mate -1 ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    set_game(c.fen);
    options.depth_limit = 12;
    Move best = run_fresh_search();
    EXPECT_EQ(control.score.load(), c.score);
    if (c.best) {
      EXPECT_EQ(move_text(best), c.best);
    }
    // The iterations end once the mate lies within the searched depth.
    EXPECT_LT(control.completed_depth.load(), 12);
    if (c.score == 9998) {
      // The mated position is stored as an exact entry without a move, its
      // score made independent of the ply it was found at.
      Position& pos = game_record()->position;
      Move mate = find_move(c.best);
      make_move(pos, mate);
      TTEntry e;
      e.depth = -10;
      tt_probe(pos, e);
      unmake_move(pos);
      EXPECT_GE(e.depth, 0);
      EXPECT_EQ(e.bound, BOUND_EXACT);
      EXPECT_EQ(e.move, 0);
      EXPECT_EQ(e.score, -10000);
      EXPECT_EQ(tt_score(e, 2, 0), 2 - 10000);
    }
    std::string info = final_info();
    EXPECT_NE(info.find(c.mate_text), std::string::npos) << info;
    EXPECT_EQ(info.rfind("info depth ", 0), 0u) << info;
  }
}

TEST_F(SearchRootTest, MateInTwoPrintsProgressLines) {
  set_game("r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1");
  options.depth_limit = 12;
  options.noise = 0;
  testing::internal::CaptureStdout();
  run_fresh_search();
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  // Lines come from depth 2 on, through the output routine, and the last one
  // shows the mate with its line starting f6a6.
  EXPECT_EQ(lines.front().rfind("info depth 2 seldepth ", 0), 0u) << lines.front();
  const std::string& last = lines.back();
  EXPECT_NE(last.find(" score mate 3 time "), std::string::npos) << last;
  EXPECT_NE(last.find(" pv f6a6 "), std::string::npos) << last;
  EXPECT_NE(last.find(" tbhits 0 hashfull "), std::string::npos) << last;
}

TEST_F(SearchRootTest, NoisePreventsOutput) {
  set_game("r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1");
  options.depth_limit = 8;
  options.noise = 9999;
  testing::internal::CaptureStdout();
  run_fresh_search();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SearchRootSchedule, AspirationWindows) {
  struct Case {
    int depth, score, alpha, beta, width;
  } cases[] = {
      {1, 40, -10001, 10001, 87},     // depth 1: always the full window
      {2, 40, 40 - 77, 40 + 77, 77},  // 25 + 2 + 50
      {6, -100, -100 - 41, -100 + 41, 41},
      {7, 0, -25, 25, 25},
      {10, 480, 480 - 55, 480 + 55, 55},
      {10, 9990, 9000, 10001, 649},      // a mate score pins the window up
      {10, -9990, -10001, -9000, 649},   // and down
      {10, 9500, 9500 - 618, 10001, 618},  // clamped to the open window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth * 100000 + c.score);
    AspirationWindow w = aspiration_window(c.depth, c.score);
    EXPECT_EQ(w.alpha, c.alpha);
    EXPECT_EQ(w.beta, c.beta);
    EXPECT_EQ(w.half_width, c.width);
  }
}

TEST(SearchRootSchedule, HelpersSkipAheadWhenCrowded) {
  EXPECT_EQ(helper_depth(10, 14), 10);
  EXPECT_EQ(helper_depth(10, 15), 11);  // 16 threads at depth 10: one more
  EXPECT_EQ(helper_depth(10, 44), 11);
  EXPECT_EQ(helper_depth(10, 45), 12);
}

TEST_F(SearchRootTest, RootWithoutLegalMoves) {
  struct Case {
    const char* fen;
    int score;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", -9999},  // checkmated
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 0},      // stalemate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    set_game(c.fen);
    options.depth_limit = 10;
    EXPECT_EQ(run_fresh_search(), 0);
    EXPECT_EQ(control.score.load(), c.score);
    EXPECT_EQ(control.completed_depth.load(), 1);
    EXPECT_EQ(thread_slot(0)->seldepth, 1);
  }
}

TEST_F(SearchRootTest, DrawsInsideTheSearch) {
  // Two rooks down, but the queen checks for ever: a draw by repetition.
  set_game("7k/5Q2/6pp/8/8/8/rr6/7K w - - 0 1");
  options.depth_limit = 9;
  Move best = run_fresh_search();
  EXPECT_EQ(control.score.load(), 0);
  // Any of the three safe checks keeps the perpetual going.
  const std::string text = move_text(best);
  EXPECT_TRUE(text == "f7f8" || text == "f7f6" || text == "f7e8") << text;

  // A queen up with the fifty-move count at 99: no mate in one, so every
  // line reaches the 101st half-move and is drawn.
  // (FEN counters are not read; the count is set directly.)
  set_game("8/8/8/4k3/8/8/8/KQ6 w - -");
  game_record()->position.rule50 = 99;
  options.depth_limit = 6;
  run_fresh_search();
  EXPECT_EQ(control.score.load(), 0);
  // The same position with a fresh counter is a clear win.
  set_game("8/8/8/4k3/8/8/8/KQ6 w - -");
  run_fresh_search();
  EXPECT_GT(control.score.load(), 500);
}

TEST_F(SearchRootTest, DepthAndNodeLimitsStopTheSearch) {
  set_game(START_FEN);
  options.depth_limit = 5;
  run_fresh_search();
  EXPECT_EQ(control.completed_depth.load(), 5);
  EXPECT_EQ(control.iteration_depth.load(), 5);
  EXPECT_GT(control.nodes_per_depth[5].load(), control.nodes_per_depth[4].load());
  EXPECT_EQ(control.nodes_per_depth[6].load(), 0u);
  EXPECT_NE(control.pv[1], 0);

  options.depth_limit = 80;
  options.node_limit = 20000;
  run_fresh_search();
  EXPECT_GE(control.total_nodes, 20000u);
  EXPECT_LT(control.total_nodes, 40000u);
  EXPECT_GE(control.completed_depth.load(), 2);
  EXPECT_NE(control.pv[1], 0);
}

TEST_F(SearchRootTest, DepthZeroGivesTheQuiescenceLine) {
  // The only capture wins the queen: the root quiescence line is exd5.
  set_game("4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1");
  options.depth_limit = 0;
  run_fresh_search();
  EXPECT_EQ(move_text(control.pv[1]), "e4d5");
  EXPECT_GT(control.root_qscore, control.root_eval);
  EXPECT_EQ(control.completed_depth.load(), 0);
}

TEST_F(SearchRootTest, MultiPvStopsAtTheNumberOfLegalMoves) {
  set_game("k7/8/1P6/8/8/8/8/K7 b - - 0 1");  // only Kb7 and Kb8
  options.depth_limit = 4;
  options.MultiPV = 3;
  options.noise = 0;
  testing::internal::CaptureStdout();
  run_fresh_search();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" multipv 1 depth 4 "), std::string::npos) << out;
  EXPECT_NE(out.find(" multipv 2 depth 4 "), std::string::npos) << out;
  EXPECT_EQ(out.find(" multipv 3 "), std::string::npos) << out;
  std::vector<std::string> lines_seen = {move_text(control.multipv_move[0]), move_text(control.multipv_move[1])};
  std::sort(lines_seen.begin(), lines_seen.end());
  EXPECT_EQ(lines_seen, (std::vector<std::string>{"a8b7", "a8b8"}));
  EXPECT_EQ(control.multipv_move[2], 0);
  EXPECT_GE(control.multipv_score[0], control.multipv_score[1]);
  EXPECT_EQ(control.single_reply.load(), 0);
}

TEST_F(SearchRootTest, SingleLegalMoveSetsTheFlag) {
  set_game("k7/8/8/8/8/8/8/KR6 b - - 0 1");
  options.depth_limit = 3;
  Move best = run_fresh_search();
  EXPECT_EQ(move_text(best), "a8a7");
  EXPECT_EQ(control.single_reply.load(), 1);
}

TEST_F(SearchRootTest, OneThreadFixedDepthIsDeterministic) {
  options.Hash = 16;
  uint64_t counts[2];
  for (uint64_t& n : counts) {
    // Start each run from the same state: empty table and thread caches.
    SearchThread* t = thread_slot(0);
    if (t) {
      memset(t->eval_cache, 0, sizeof(t->eval_cache));
      memset(t->pawn_cache, 0, sizeof(t->pawn_cache));
    }
    control.tt_generation = 0;
    n = 0;
    for (int i : {0, 7, 13}) n += bench_search_position(bench_fens[i], 8).nodes;
  }
  EXPECT_GT(counts[0], 1000u);
  EXPECT_EQ(counts[0], counts[1]);
}

TEST_F(SearchRootTest, InfoLineForms) {
  set_game(START_FEN);
  Move pv[81] = {0, find_move("e2e4"), 0};
  ASSERT_NE(pv[1], 0);
  control.root_side = WHITE;
  set_state(STATE_SEARCHING);
  ASSERT_EQ(prepare_thread(0), 0);
  control.root_tb_result = -1;

  // Tablebase results bound the score shown.
  struct Case {
    int tb, score;
    const char* text;
  } cases[] = {{-1, 31, "score cp 31 "}, {4, 120, "score cp 9800 "}, {4, 9990, "score mate 5 "},
               {0, -50, "score cp -9800 "}, {2, 300, "score cp 0 "}};
  for (const Case& c : cases) {
    control.root_tb_result = static_cast<int8_t>(c.tb);
    testing::internal::CaptureStdout();
    print_search_info(0, 0, 3, c.score, pv);
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_NE(s.find(c.text), std::string::npos) << s;
    EXPECT_EQ(s.rfind("info depth 3 seldepth ", 0), 0u) << s;
    EXPECT_NE(s.find(" hashfull 0 pv e2e4\n"), std::string::npos) << s;
  }
  control.root_tb_result = -1;

  // Window bounds follow the score; a tablebase-adjusted score is no bound.
  struct BoundCase {
    int tb, score;
    ScoreBound bound;
    const char* text;
  } bounds[] = {{-1, 31, SCORE_LOWERBOUND, "score cp 31 lowerbound time "},
                {-1, -7, SCORE_UPPERBOUND, "score cp -7 upperbound time "},
                {-1, 9990, SCORE_LOWERBOUND, "score mate 5 lowerbound time "},
                {4, 120, SCORE_LOWERBOUND, "score cp 9800 time "}};
  for (const BoundCase& c : bounds) {
    control.root_tb_result = static_cast<int8_t>(c.tb);
    testing::internal::CaptureStdout();
    print_search_info(0, 0, 3, c.score, pv, c.bound);
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_NE(s.find(c.text), std::string::npos) << s;
  }
  control.root_tb_result = -1;

  // With MultiPV the line number is printed; the closing line of a search
  // (line index 0) names line 1.
  options.MultiPV = 3;
  for (int index : {0, 1, 2}) {
    testing::internal::CaptureStdout();
    print_search_info(0, index, 3, 10, pv);
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.rfind("info multipv " + std::to_string(index ? index : 1) + " depth 3 ", 0), 0u) << s;
  }
  options.MultiPV = 1;

  // Console form.
  options.uci_mode = 0;
  testing::internal::CaptureStdout();
  print_search_info(2, 0, 7, -45, pv);
  std::string s = testing::internal::GetCapturedStdout();
  ASSERT_GE(s.size(), 30u);
  EXPECT_EQ(s.substr(0, 8), "02] 07  ") << s;
  EXPECT_NE(s.find("K   -45  e2e4\n"), std::string::npos) << s;

  // Long console lines: 8 moves while the search runs, up to 32 once it has
  // stopped, with a break and 30 blanks after every 8th move.
  Move shuffle[4] = {make_move_code(6, 21), make_move_code(62, 45), make_move_code(21, 6), make_move_code(45, 62)};
  Move line[81] = {0};
  for (int k = 1; k <= 10; ++k) line[k] = shuffle[(k - 1) % 4];
  testing::internal::CaptureStdout();
  print_search_info(1, 0, 9, 12, line);
  s = testing::internal::GetCapturedStdout();
  EXPECT_NE(s.find("  g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8\n"), std::string::npos) << s;
  control.stop.store(1);
  testing::internal::CaptureStdout();
  print_search_info(1, 0, 9, 12, line);
  s = testing::internal::GetCapturedStdout();
  control.stop.store(0);
  EXPECT_NE(s.find(" f6g8\n" + std::string(30, ' ') + "g1f3 g8f6\n"), std::string::npos) << s;
  // The closing line of a MultiPV block gets an empty line after it.
  testing::internal::CaptureStdout();
  print_search_info(0, 1, 9, 12, pv);
  s = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.substr(s.size() - 2), "\n\n");
  // Without a number of its own the line starts with the depth.
  EXPECT_EQ(s.substr(0, 4), "09. ");

  options.uci_mode = 1;
  set_state(0);

  char text[24];
  format_uci_score(9998, text);
  EXPECT_STREQ(text, "mate 1");
  format_uci_score(-9997, text);
  EXPECT_STREQ(text, "mate -1");
  format_uci_score(-9995, text);
  EXPECT_STREQ(text, "mate -2");
  format_uci_score(9899, text);
  EXPECT_STREQ(text, "cp 9899");
}

}  // namespace
