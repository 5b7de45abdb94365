#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "core/search_control.h"
#include "search/pv.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search_fixture.h"

namespace {

using search_test::find_move;
using search_test::move_text;

class SearchPvWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search_test::reset_settings();
    search_test::set_game(START_FEN);
    tt_clear();
  }
  void TearDown() override { tt_clear(); }
  // Store each move of the line as the table move of the position it is
  // played from, then take the moves back.
  void store_line(const std::vector<std::string>& moves) {
    Position& pos = game_record()->position;
    for (const std::string& m : moves) {
      Move move = find_move(m.c_str());
      ASSERT_NE(move, 0) << m;
      tt_store(pos, 1, 5, move, 0, -10, 10);
      make_move(pos, move);
    }
    for (size_t i = 0; i < moves.size(); ++i) unmake_move(pos);
  }
  std::string walk() {
    Position& pos = game_record()->position;
    HashKey before = pos.key;
    Move line[80] = {0};
    pv_from_tt(pos, 0, line);
    EXPECT_EQ(pos.key, before);
    std::string s;
    for (int i = 0; i < 78 && line[i]; ++i) {
      if (!s.empty()) s.push_back(' ');
      s.append(move_text(line[i]));  // coordinates need only the squares
    }
    return s;
  }
};

TEST_F(SearchPvWalkTest, FollowsTheStoredLine) {
  EXPECT_EQ(walk(), "") << "an empty table gives no line";
  store_line({"e2e4", "e7e5", "g1f3"});
  EXPECT_EQ(walk(), "e2e4 e7e5 g1f3");
}

TEST_F(SearchPvWalkTest, StopsAtARepetition) {
  store_line({"g1f3", "g8f6", "f3g1", "f6g8"});
  // The cycle is followed until the start position would occur a third time.
  EXPECT_EQ(walk(), "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8");
}

TEST_F(SearchPvWalkTest, GivenMovesComeFirstAndBadOnesEndTheLine) {
  store_line({"e2e4", "e7e5"});
  Position& pos = game_record()->position;
  Move line[80] = {0};
  line[0] = find_move("d2d4");
  pv_from_tt(pos, 0, line);
  EXPECT_EQ(move_text(line[0]), "d2d4");
  EXPECT_EQ(line[1], 0) << "nothing stored after d2d4";

  line[0] = make_move_code(12, 36);  // e2e5 is no move at all
  line[1] = 0;
  pv_from_tt(pos, 0, line);
  EXPECT_EQ(line[0], 0);

  control.tt_enabled = 0;
  line[0] = 0;
  pv_from_tt(pos, 0, line);
  EXPECT_EQ(line[0], 0);
  control.tt_enabled = 1;
}

}  // namespace
