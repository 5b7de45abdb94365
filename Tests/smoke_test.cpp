/*
 * Packs from-square 12 and to-square 28 into a move code and reads both back.
 */
#include <gtest/gtest.h>

#include "board/position.h"

TEST(Smoke, MoveLayout) {
  EXPECT_EQ(move_from(make_move_code(12, 28)), 12);
  EXPECT_EQ(move_to(make_move_code(12, 28)), 28);
}
