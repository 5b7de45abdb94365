// Scored PGN to training records: reading the mover's score from comments,
// and a small file of games covering a FEN start, checks, captures, mate
// scores, variations, a game without a result and a bad move.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../board/board_test_util.h"
#include "search/thread.h"
#include "tools/training_data.h"
#include "training/engine_session.h"
#include "training/pgn2bin.h"

namespace {

TEST(TrainingPgn, CommentScores) {
  struct Case {
    const char* text;
    int kind;
    int cp;
  } cases[] = {
      {"+0.35/6 0.006s", 1, 35},  {"-1.20/5 0.01s", 1, -120}, {" +0.00/1 0s", 1, 0},
      {"12.68/5 0.006s, Black resigns", 1, 1268},             {"+M5/3 0.01s", 2, 0},
      {"-#3", 2, 0},              {"+99.97/12", 2, 0},        {"book", 0, 0},
      {"", 0, 0},                 {"-", 0, 0},
  };
  for (const Case& c : cases) {
    int cp = 0;
    EXPECT_EQ(comment_score(c.text, &cp), c.kind) << c.text;
    if (c.kind == 1) {
      EXPECT_EQ(cp, c.cp) << c.text;
    }
  }
}

const char* const games_text =
    "[Event \"a\"]\n[Result \"0-1\"]\n[SetUp \"1\"]\n"
    "[FEN \"4k3/8/8/8/8/8/4q3/R3K3 w - - 0 1\"]\n\n"
    // 1. Kxe2 is a capture of a checking queen from check: left out twice.
    "1. Kxe2 {+5.00/5 0.01s} Kd7 {-5.10/5 0.01s} 2. Ra7+ {+5.20/5 0.01s}\n"
    "Kc6 {-5.0/4 0.01s} (2... Ke6 3. Ra6+) 3. Rh7 $1 {+M3/5 0.01s} Kd5 {-4.90/4} 0-1\n\n"
    "[Event \"b\"]\n[Result \"*\"]\n\n1. e4 {+0.30/5 0.01s} e5 {-0.20/5 0.01s} *\n\n"
    "[Event \"c\"]\n[Result \"1/2-1/2\"]\n\n"
    "1. e4 {+0.30/5} e5 {-0.20/5} 2. Ke3 {+0.1/5} Nf6 {-0.1/5} 1/2-1/2\n";

TEST(TrainingPgn, ConvertsScoredMovesOfFinishedGames) {
  ASSERT_NE(start_engine_session(1, nullptr), nullptr);
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  ASSERT_TRUE(in && out);
  fputs(games_text, in);
  rewind(in);
  PgnStats s;
  ASSERT_TRUE(convert_pgn(in, out, s));
  EXPECT_EQ(s.games, 3);
  EXPECT_EQ(s.games_used, 2);  // "*" has no result
  EXPECT_EQ(s.bad_games, 1);   // 2. Ke3 is illegal: the game ends there
  EXPECT_EQ(s.in_check, 2);    // 1. Kxe2 and 2... Kc6
  EXPECT_EQ(s.mate, 1);        // 3. Rh7
  // Game a: 1... Kd7, 2. Ra7+ (giving check is no reason to leave a
  // position out) and 3... Kd5; game c: 1. e4 and 1... e5.
  EXPECT_EQ(s.positions, 5);

  rewind(out);
  TrainingRecord recs[8];
  ASSERT_EQ(read_training_records(out, recs, 8), 5u);
  fclose(in);
  fclose(out);
  TestBoard b;
  ASSERT_TRUE(unpack_training_record(recs[0], b.pos()));
  EXPECT_EQ(b.pos().side, BLACK);
  struct Expected {
    int result, ce;
  } expected[] = {{1919, -510}, {-1919, 520}, {1919, -490}, {0, 30}, {0, -20}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(recs[i].result, expected[i].result) << i;
    EXPECT_EQ(recs[i].ce, expected[i].ce) << i;
  }
  // sc is the engine's static score of the position for the mover.
  EXPECT_LT(std::abs(recs[3].sc), 200);
  EXPECT_GT(recs[1].sc, 400);  // white a rook up
}

}  // namespace
