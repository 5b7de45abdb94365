// Probe values on hand-checked positions of every kind of table the test
// tables hold, the en-passant and capture resolution, the depth rules of
// the search probe, positions that must never reach the tables, and the
// root probe's move choice. Expected values were checked against an
// independent prober on the same files.

#include <gtest/gtest.h>

#include <string>

#include "board/makemove.h"
#include "board/notation.h"
#include "core/settings.h"
#include "tablebase/tbchess.h"
#include "tablebase/tbfiles.h"
#include "tablebase/tbprobe.h"
#include "tb_test_util.h"

using namespace tb_test;

namespace {

class TablebaseProbe : public TablebaseTest {
 protected:
  void SetUp() override { init_path(data_dir()); }
};

struct ProbeCase {
  const char* what;
  const char* fen;
  int wdl;  // -2..2 for the side to move
  int dtz;
};

// clang-format off
const ProbeCase cases[] = {
  // Pieces only, three unique pieces encoded together; both sides to move,
  // and the stronger side as black (found through the mirrored key).
  {"KQvK white",            "8/8/2Q5/8/2K5/8/k7/8 w - -",            2,   5},
  {"KQvK black queen",      "2q5/8/8/8/8/3K4/8/6k1 b - -",          2,  11},
  {"KQvK lost",             "8/6K1/8/8/1k6/8/8/4q3 w - -",         -2, -14},
  {"KQvK lost, black",      "7Q/8/4k3/8/8/8/8/7K b - -",           -2, -18},
  {"KQvK queen taken",      "8/4K3/k4q2/8/8/8/8/8 w - -",           0,   0},
  {"KRvK",                  "2r5/8/8/8/8/3K4/8/6k1 b - -",          2,  29},
  {"KRvK lost",             "7R/8/4k3/8/8/8/8/7K b - -",           -2, -30},
  {"KBNvK long",            "1N6/8/8/8/8/7K/k5B1/8 w - -",          2,  56},
  {"KBNvK black pieces",    "8/6k1/8/8/1b6/8/8/3Kn3 w - -",        -2, -55},
  {"KQvKR",                 "8/8/1R6/3K4/8/7q/2k5/8 b - -",         2,  43},
  {"KQvKR lost",            "8/8/8/6kr/2Q5/8/K7/8 b - -",          -2, -52},
  {"KRvKB",                 "8/8/8/8/2R5/1K6/3b4/1k6 w - -",        2,   6},
  // Only the two kings unique: kings encoded as a pair.
  {"KBBvK",                 "1B6/8/8/8/8/7K/k5B1/8 w - -",          2,  30},
  {"KBBvK black bishops",   "3k1K2/b4b2/8/8/8/8/8/8 b - -",         2,  16},
  {"KBBvK same colour",     "8/6k1/8/8/1b6/8/8/3Kb3 w - -",         0,   0},
  {"KNNvK",                 "3k1K2/n4n2/8/8/8/8/8/8 b - -",         0,   0},
  // Symmetric tables: one table, black to move through the flip.
  {"KRvKR black",           "8/8/8/6kr/2R5/8/K7/8 b - -",           0,   0},
  {"KQvKQ",                 "8/8/8/8/2Q5/1K6/3q4/1k6 w - -",        2,   5},
  {"KBvKB",                 "8/8/8/6kb/2B5/8/K7/8 b - -",           0,   0},
  // Tables of one value.
  {"KBvK",                  "7B/8/4k3/8/8/8/8/7K b - -",            0,   0},
  {"KNvKN",                 "8/6N1/8/8/1k6/8/8/3Kn3 w - -",         0,   0},
  // Pawns of one colour.
  {"KPvK",                  "8/8/8/4k3/8/6P1/6K1/8 w - -",          2,  13},
  {"KPvK black pawn",       "8/k1p5/8/8/3K4/8/8/8 b - -",           2,  11},
  {"KPvK lost",             "8/7K/8/p7/k7/8/8/8 w - -",            -2,  -4},
  {"KPvK drawn",            "1k6/8/8/4p3/8/8/6K1/8 w - -",          0,   0},
  {"KPPvK",                 "8/1k6/8/8/4p3/2Kp4/8/8 b - -",         2,   9},
  {"KPPvK lost",            "3k4/8/1P6/8/3P4/8/2K5/8 b - -",       -2,  -6},
  {"KRPvK",                 "8/2R5/8/2k5/8/6P1/8/K7 b - -",        -2,  -4},
  // Pawns of both colours.
  {"KPvKP",                 "8/8/8/3p4/8/2P5/7k/2K5 w - -",         2,   7},
  {"KPvKP black",           "1K6/8/6p1/2k5/5P2/8/8/8 b - -",        2,   5},
  {"KNvKP",                 "3K4/n2P4/8/8/2k5/8/8/8 w - -",         2,   5},
  {"KNvKP lost",            "8/1P6/8/3K4/8/7n/2k5/8 b - -",        -2,  -4},
  // A capture that wins must be played: distance 1.
  {"KQvKR capture",         "6K1/8/1Q6/8/8/2k5/8/1r6 w - -",        2,   1},
  {"KQvKR rook takes",      "2K5/8/8/8/8/k7/8/r4Q2 b - -",          2,   1},
  // En passant: the only winning move, and the move that saves a loss.
  {"ep wins",               "8/3K3k/8/3Pp3/8/8/8/8 w - e6",         2,   1},
  {"ep wins, black",        "K7/8/8/8/4pP2/8/4k3/8 b - f3",         2,   1},
  {"ep saves",              "8/8/4k3/K4pP1/8/8/8/8 w - f6",         0,   0},
  {"same without ep",       "8/3K3k/8/3Pp3/8/8/8/8 w - -",          0,   0},
  // Bare kings need no file.
  {"KvK",                   "8/8/8/4k3/8/8/8/K7 w - -",             0,   0},
};
// clang-format on

TEST_F(TablebaseProbe, HandCheckedValues) {
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
    Position& pos = position(c.fen);
    TBPosition tp;
    ASSERT_TRUE(tb_position_from(pos, 0, &tp));
    int success = 0;
    EXPECT_EQ(probe_wdl(tp, &success), c.wdl);
    EXPECT_NE(success, 0);
    int dtz = 0;
    ASSERT_TRUE(probe_position_dtz(pos, &dtz));
    EXPECT_EQ(dtz, c.dtz);
    EXPECT_EQ(probe_position_wdl(pos), c.wdl + 2);
    EXPECT_EQ(search_wdl(pos, 0), c.wdl + 2);
  }
}

TEST_F(TablebaseProbe, ForcedCapturesReportTheirKind) {
  // A winning capture or en-passant capture comes back with success 2.
  for (const char* fen : {"6K1/8/1Q6/8/8/2k5/8/1r6 w - -", "8/3K3k/8/3Pp3/8/8/8/8 w - e6"}) {
    TBPosition tp;
    ASSERT_TRUE(tb_position_from(position(fen), 0, &tp));
    int success = 0;
    EXPECT_EQ(probe_wdl(tp, &success), 2) << fen;
    EXPECT_EQ(success, 2) << fen;
  }
}

TEST_F(TablebaseProbe, PositionsTheTablesCannotHold) {
  const char* bad[] = {
      "8/8/8/8/8/8/8/KkQQ4 w - -",         // kings side by side
      "r3k3/8/8/8/8/8/8/4K2R w Kq -",      // castling rights never reach the tables
      "P7/8/8/8/8/2k5/8/K7 w - -",         // pawn on the last rank
      "8/8/8/8/8/2k5/8/KR5p w - -",        // pawn on the first rank
      "2k5/8/8/8/8/8/8/K1R5 w - -",         // the side not to move is in check
      "8/8/8/8/8/2k5/8/1Q6 w - -",         // no white king
      "8/8/8/8/8/2k5/8/KQQQQ1K1 w - -",    // five pieces: no table
  };
  for (const char* fen : bad) {
    Position& pos = position(fen);
    EXPECT_EQ(search_wdl(pos, 100), -1) << fen;
    EXPECT_EQ(probe_position_wdl(pos), -1) << fen;
    Move move = 1;
    int distance = 1;
    EXPECT_EQ(root_probe(pos, &move, &distance), -1) << fen;
    EXPECT_EQ(move, 0) << fen;
  }
  // An en-passant square no double step can have made is refused.
  Position& pos = position("8/8/8/8/8/2k5/8/KQ6 w - -");
  pos.ep_square = 44;  // e6, with no black pawn in front of it
  TBPosition tp;
  EXPECT_FALSE(tb_position_from(pos, 0, &tp));
  EXPECT_EQ(search_wdl(pos, 0), -1);
}

TEST_F(TablebaseProbe, SearchProbeDepthRules) {
  EXPECT_EQ(tb_probe_depth(3), options.syzygy_probe_depth5);
  EXPECT_EQ(tb_probe_depth(5), options.syzygy_probe_depth5);
  EXPECT_EQ(tb_probe_depth(6), options.SyzygyProbeDepth6);
  EXPECT_EQ(tb_probe_depth(7), options.syzygy_probe_depth7);
  EXPECT_EQ(options.SyzygyProbeDepth6, 1);
  EXPECT_EQ(options.syzygy_probe_depth7, 4);

  Position& pos = position("8/8/8/8/8/2k5/8/KQ6 w - -");
  EXPECT_EQ(search_wdl(pos, 0), 4);
  EXPECT_EQ(search_wdl(pos, -1), -1);
  int8_t saved = options.syzygy_probe_depth5;
  options.syzygy_probe_depth5 = 3;
  EXPECT_EQ(search_wdl(pos, 2), -1);
  EXPECT_EQ(search_wdl(pos, 3), 4);
  options.syzygy_probe_depth5 = saved;
}

std::string root_move(const char* fen, int rule50, int* wdl, int* distance) {
  Position& pos = position(fen, rule50);
  Move move = 0;
  *wdl = root_probe(pos, &move, distance);
  char text[16] = "";
  if (move) move_to_coord(pos, pos.side, move, text);
  return text;
}

TEST_F(TablebaseProbe, RootResultFollowsTheFiftyMoveCounter) {
  struct {
    int rule50, wdl;
  } rows[] = {{0, 4}, {89, 4}, {90, 3}, {99, 3}};
  // KQvK with 11 plies to the zeroing move (mate).
  for (const auto& r : rows) {
    int wdl, distance;
    std::string move = root_move("8/8/8/8/8/2k5/8/KQ6 w - -", r.rule50, &wdl, &distance);
    EXPECT_EQ(wdl, r.wdl) << r.rule50;
    EXPECT_EQ(distance, 11);
    EXPECT_FALSE(move.empty());
  }
  // The losing side: a loss of distance 14 is held only past counter 86.
  int wdl, distance;
  root_move("8/8/8/8/8/2k5/8/KQ6 b - -", 86, &wdl, &distance);
  EXPECT_EQ(wdl, 0);
  EXPECT_EQ(distance, 14);
  root_move("8/8/8/8/8/2k5/8/KQ6 b - -", 87, &wdl, &distance);
  EXPECT_EQ(wdl, 1);
}

TEST_F(TablebaseProbe, RootMovesKeepTheResult) {
  // The proposed move of a won position leads to a position lost for the
  // opponent that is closer to zeroing; of a lost one, to the longest loss.
  const char* fens[] = {"1N6/8/8/8/8/7K/k5B1/8 w - -", "8/8/1R6/3K4/8/7q/2k5/8 b - -", "8/8/8/6kr/2Q5/8/K7/8 b - -",
                        "8/8/8/3p4/8/2P5/7k/2K5 w - -"};
  for (const char* fen : fens) {
    Position& pos = position(fen);
    int dtz;
    ASSERT_TRUE(probe_position_dtz(pos, &dtz)) << fen;
    Move move = 0;
    int distance = 0;
    int wdl = root_probe(pos, &move, &distance);
    ASSERT_NE(move, 0) << fen;
    EXPECT_EQ(wdl, dtz > 0 ? 4 : 0) << fen;
    EXPECT_EQ(distance, dtz > 0 ? dtz : -dtz) << fen;
    ASSERT_TRUE(is_legal(pos, pos.side, move)) << fen;
    make_move(pos, move);
    int child;
    ASSERT_TRUE(probe_position_dtz(pos, &child)) << fen;
    // Stored distances may be one ply long (some tables keep them halved),
    // so the child is compared by sign and by not being further away.
    if (dtz > 0) {
      EXPECT_LT(child, 0) << fen;
      if (pos.rule50) {
        EXPECT_LT(-child, dtz) << fen;
      }
    } else {
      EXPECT_GT(child, 0) << fen;
      if (pos.rule50) {
        EXPECT_LE(child, -dtz) << fen;
      }
    }
    unmake_move(pos);
  }
}

TEST_F(TablebaseProbe, DrawnRootPicksTheSameDrawingMove) {
  const char* fen = "1k6/8/8/4p3/8/8/6K1/8 w - -";  // KPvK, drawn
  int wdl, distance;
  std::string first = root_move(fen, 0, &wdl, &distance);
  EXPECT_EQ(wdl, 2);
  ASSERT_FALSE(first.empty());
  for (int i = 0; i < 3; ++i) {
    init_path(data_dir());
    EXPECT_EQ(root_move(fen, 0, &wdl, &distance), first);
  }
  // The move keeps the draw.
  Position& pos = position(fen);
  Move move = 0;
  root_probe(pos, &move, &distance);
  make_move(pos, move);
  EXPECT_EQ(probe_position_wdl(pos), 2);
}

TEST_F(TablebaseProbe, RootWithoutMovesIsLeftToTheSearch) {
  int wdl, distance;
  EXPECT_EQ(root_move("k7/2Q5/1K6/8/8/8/8/8 b - -", 0, &wdl, &distance), "");  // stalemate
  EXPECT_EQ(wdl, -1);
  EXPECT_EQ(root_move("k7/1Q6/1K6/8/8/8/8/8 b - -", 0, &wdl, &distance), "");  // mate
  EXPECT_EQ(wdl, -1);
}

TEST_F(TablebaseProbe, RootMateOnTheLastMoveOfTheCounter) {
  // Mate in one is played however high the counter; it counts as a win
  // while the counter is below 100.
  const char* fen = "k7/8/1K6/8/8/8/8/2Q5 w - -";
  for (int rule50 : {0, 99, 100}) {
    int wdl, distance;
    std::string move = root_move(fen, rule50, &wdl, &distance);
    Position& pos = position(fen);
    Move m = 0;
    root_probe(pos, &m, &distance);
    make_move(pos, m);
    TBPosition tp;
    ASSERT_TRUE(tb_position_from(pos, 0, &tp));
    EXPECT_TRUE(tb_is_mate(tp)) << rule50 << " " << move;
    EXPECT_EQ(wdl, rule50 < 100 ? 4 : 3) << rule50;
  }
}

}  // namespace
