#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/search_control.h"
#include "eval/hce.h"
#include "eval/trace.h"
#include "eval_test_util.h"

// The trace runs on the standard test network of nn_test_util.h (make_thread
// loads it), so the nne= field does not change when the network built into
// the engine is replaced.
//
// Golden texts live in Tests/golden. After a deliberate change of the trace
// or of the evaluation, regenerate them with
//   ORVEX_UPDATE_GOLDEN=1 ./orvex_tests --gtest_filter='EvalTrace*'
// and review the diff before committing.

namespace {

using namespace eval_test;

std::string golden_path(const std::string& name) { return std::string(ORVEX_TEST_DATA) + "/../golden/" + name; }

void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = golden_path(name);
  if (std::getenv("ORVEX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "trace differs from " << path;
}

std::string trace_text(EvalThread& t, const char* fen, int mode, int rule50 = 0) {
  load(t, fen);
  t.position.rule50 = static_cast<uint8_t>(rule50);
  testing::internal::CaptureStdout();
  eval_trace(t, mode);
  return testing::internal::GetCapturedStdout();
}

struct QscoreGuard {
  explicit QscoreGuard(int v) { control.root_qscore = static_cast<int16_t>(v); }
  ~QscoreGuard() { control.root_qscore = 0; }
};

TEST(EvalTrace, StartPositionGolden) {
  auto t = make_thread();
  QscoreGuard q(0);
  std::string text = trace_text(*t, START_FEN, 1);
  expect_golden("eval_trace_start.txt", text);
  // Every md column is 0, mtl is 0, and the trace switch is off again.
  EXPECT_NE(text.find("mtl= 0, phase= 1.00, sf= 1.00, rule50= 0\n\n"), std::string::npos);
  EXPECT_EQ(text.find("hung pieces on:"), std::string::npos);
  EXPECT_EQ(text.find("free pawns on:"), std::string::npos);
  EXPECT_EQ(t->scratch.trace, 0);
}

TEST(EvalTrace, HangingPiecesAndFreePawnsGolden) {
  auto t = make_thread();
  QscoreGuard q(-37);
  // Black to move, a free passed pawn on f7 that also hangs; the phase is
  // below 1. The FEN counters are not read, so the fifty-move count is set
  // on the position.
  std::string text = trace_text(*t, "k1r5/r4P2/2pQ3P/3p4/b5p1/6K1/8/R7 b - -", 1, 7);
  expect_golden("eval_trace_endgame.txt", text);
  EXPECT_NE(text.find("hung pieces on:  g4 f7\n"), std::string::npos);
  EXPECT_NE(text.find("free pawns on:  f7\n"), std::string::npos);
  EXPECT_NE(text.find("qscore= -37,"), std::string::npos);
  EXPECT_NE(text.find("rule50= 7\n"), std::string::npos);
}

TEST(EvalTrace, LongFormGolden) {
  auto t = make_thread();
  QscoreGuard q(12);
  std::string text = trace_text(*t, "r1bqk2r/pp1n1ppp/2pbpn2/3p4/2PP4/2N1PN2/PPQ2PPP/R1B1KB1R w KQkq -", 2);
  expect_golden("eval_trace_long.txt", text);
  // Parameters print their packed halves: a negative mg shows eg one lower.
  EXPECT_NE(text.find("\npawn_isolated             -8 ,   -9\n"), std::string::npos);
  EXPECT_NE(text.find("\nstm_bonus                 35 ,   17\n"), std::string::npos);
  EXPECT_EQ(text.find("ttune"), std::string::npos);
  EXPECT_EQ(text.find("PST_"), std::string::npos);
  EXPECT_NE(text.find("\nKing \n"), std::string::npos);
}

// The breakdown adds up: the groups plus the material reproduce the score
// the evaluation builds before the final taper, colour by colour.
TEST(EvalTrace, GroupsSumToTheScore) {
  auto t = make_thread();
  load(*t, "5r2/5pk1/1r2b1p1/2p1R2p/2Pp1P2/3B1P2/pR3KP1/8 w - -");
  t->scratch.trace = 1;
  evaluate_hce(*t);
  t->scratch.trace = 0;
  for (int c = 0; c < 2; c++) {
    ScorePair sum = 0;
    for (int g = 0; g < TRACE_GROUPS; g++) sum = score_add(sum, t->scratch.trace_terms[g][c]);
    EXPECT_EQ(sum, t->scratch.score[c]) << c;
  }
}

TEST(EvalTrace, PrintPstShowsOwnerFrameRanksTopDown) {
  init_once();
  testing::internal::CaptureStdout();
  print_pst("King ", eval_handles.pst_k);
  std::string text = testing::internal::GetCapturedStdout();
  std::istringstream lines(text);
  std::string title, rank8, line;
  std::getline(lines, title);
  std::getline(lines, rank8);
  EXPECT_EQ(title, "King ");
  // e8..h8 hold -11/11, -5/9, 0/18, -15/-69; a negative mg reads the eg
  // back one lower (h8 prints -15 and -70).
  EXPECT_EQ(rank8, std::string("   0   0   0   0 -11  -5   0 -15") + "     " + "   0   0   0   0  10   8  18 -70");
  int rows = 1;
  while (std::getline(lines, line) && !line.empty()) rows++;
  EXPECT_EQ(rows, 8);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

}  // namespace
