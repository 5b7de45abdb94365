// The Polyglot key against the published test keys of the book format and
// further positions (en-passant traps, lost castling rights, game positions).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../board/board_test_util.h"
#include "book/polyglot_key.h"

TEST(BookPolyglotKey, PublishedAndFurtherKeys) {
  std::ifstream in(ORVEX_TEST_DATA "/polyglot_keys.txt");
  ASSERT_TRUE(in) << "missing Tests/data/polyglot_keys.txt";
  TestBoard board;
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t semi = line.find(';');
    ASSERT_NE(semi, std::string::npos) << line;
    std::string fen = line.substr(0, semi);
    uint64_t expected = std::strtoull(line.c_str() + semi + 1, nullptr, 16);
    board.set(fen.c_str());
    EXPECT_EQ(polyglot_key(board.pos()), expected) << fen;
    checked++;
  }
  EXPECT_GE(checked, 9);
}

// Keys of positions reached by moves equal those set up from the FEN, so the
// en-passant rule sees the square that make_move sets.
TEST(BookPolyglotKey, ReachedByMovesAsFromFen) {
  TestBoard board;
  EXPECT_EQ(polyglot_key(board.pos()), 0x463B96181691FC9CULL);
  const char* moves[] = {"e2e4", "d7d5", "e4e5", "f7f5", "e1e2", "e8f7"};
  const uint64_t keys[] = {0x823C9B50FD114196ULL, 0x0756B94461C50FB0ULL, 0x662FAFB965DB29D4ULL,
                           0x22A48B5A8E47FF78ULL, 0x652A607CA3F242C1ULL, 0x00FDD303C946BDD9ULL};
  for (int i = 0; i < 6; ++i) {
    Move m = board.find(moves[i]);
    ASSERT_NE(m, MOVE_NONE) << moves[i];
    make_move(board.pos(), m);
    EXPECT_EQ(polyglot_key(board.pos()), keys[i]) << "after " << moves[i];
  }
}
