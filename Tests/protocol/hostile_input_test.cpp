// Input a hostile user or a bullet-game operator sends: limits that must hold
// from the first iteration (a position whose first iteration alone is
// millions of nodes), nonsense limits, files that never end or cannot be
// read, and numbers far outside any game. Each case once hung the engine,
// overran its limit or overflowed a signed integer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "uci_session.h"

using namespace uci_session;

namespace {

// Reached by a game of aimless moves: the quiescence tree of the root has
// about two million nodes, so the first iteration takes a second or more.
const char* kSlowFirstIteration =
    "position startpos moves d2d3 f7f6 d3d4 a7a5 c2c3 e7e5 b2b4 e8e7 b1a3 a5b4 d1b3 a8a3 f2f4 h7h6 b3b2 a3a6 b2a3 "
    "a6c6 g2g4 c6e6 f1h3 e6c6 a3b3 e7e8 b3a3 e8e7 a3a5 c6c5 a5a4 d7d5 g1f3 c8d7 f3d2 c5b5 e1f2 f6f5 a4a6 e7e8 a6b7 "
    "d8c8 f4e5 d7e6 f2f3 b5a5 b7a8 a5a3 h3g2 c8a6 d2b3 c7c5 e2e4 e6c8 c3c4 g8f6 c1h6";
const char* kSlowFirstIterationFen = "Qnb1kb1r/6p1/q4n1B/2ppPp2/1pPPP1P1/rN3K2/P5BP/R6R b - - 0 28";

// Many queens, the side to move in check with one legal reply.
const char* kQueens = "QQQ1Q1q1/1KQQQ1Q1/1q3qq1/q2Q1qk1/Qq3q1q/2QQq1q1/1q1Qq1qQ/Q1q5 w - - 0 1";

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

struct Search {
  std::string bestmove;  // the move text
  long long ms = 0;      // from `go` to `bestmove`
  long long nodes = -1;  // of the last info line with a node count, -1 without one
};

Search run_go(Engine& e, const std::string& go) {
  Search s;
  auto start = std::chrono::steady_clock::now();
  e.send(go);
  Lines seen;
  EXPECT_TRUE(e.wait_for("bestmove", &seen)) << go;
  s.ms = ms_since(start);
  for (const auto& l : seen) {
    size_t at = l.find(" nodes ");
    if (l.rfind("info ", 0) == 0 && at != std::string::npos) s.nodes = std::stoll(l.substr(at + 7));
  }
  if (!seen.empty()) {
    std::string last = seen.back();
    size_t end = last.find(' ', 9);
    s.bestmove = last.substr(9, end == std::string::npos ? std::string::npos : end - 9);
  }
  return s;
}

bool legal_in(const char* fen, const std::string& move) {
  TestBoard board(fen);
  return board.find(move) != 0;
}

}  // namespace

TEST(HostileInput, HardLimitsHoldInTheFirstIteration) {
  // Before: `go movetime 10` answered after about a second, `go nodes 5000`
  // after about two million nodes, since neither limit was looked at before
  // the second iteration.
  struct Case {
    const char* threads;
    const char* go;
  };
  const Case cases[] = {
      {"1", "go movetime 10"}, {"1", "go nodes 5000"}, {"4", "go movetime 10"}, {"4", "go nodes 5000"},
      {"1", "go wtime 200 btime 200"},
  };
  Engine e;
  for (const Case& c : cases) {
    e.reply_to(std::string("setoption name Threads value ") + c.threads);
    e.send(kSlowFirstIteration);
    Search s = run_go(e, c.go);
    EXPECT_LT(s.ms, 400) << c.go << " threads " << c.threads;
    EXPECT_TRUE(legal_in(kSlowFirstIterationFen, s.bestmove)) << c.go << ": " << s.bestmove;
  }
  EXPECT_EQ(e.quit(), 0);
}

TEST(HostileInput, NodeLimitCountsAllThreads) {
  Engine e;
  for (const char* threads : {"1", "4"}) {
    e.reply_to(std::string("setoption name Threads value ") + threads);
    e.send("position startpos moves e2e4 c7c5");
    Search s = run_go(e, "go nodes 20000");
    ASSERT_GT(s.nodes, 0) << threads;
    EXPECT_LE(s.nodes, 20000 + 20000 / 100 + 100) << threads;
    EXPECT_GE(s.nodes, 20000) << threads;
  }
  EXPECT_EQ(e.quit(), 0);
}

TEST(HostileInput, OneLegalMoveIsAnsweredAtOnce) {
  Engine e;
  for (const char* go : {"go movetime 200", "go depth 30", "go wtime 60000 btime 60000", "go nodes 100000000"}) {
    e.send(std::string("position fen ") + kQueens);
    Search s = run_go(e, go);
    EXPECT_LT(s.ms, 150) << go;
    EXPECT_EQ(s.bestmove, "c7b6") << go;
  }
  // An analysis still waits for `stop`.
  e.send(std::string("position fen ") + kQueens);
  e.send("go infinite");
  EXPECT_TRUE(e.process.quiet_for(300));
  e.send("stop");
  EXPECT_TRUE(e.wait_for("bestmove c7b6"));
  EXPECT_EQ(e.quit(), 0);
}

TEST(HostileInput, NonsenseLimitsAreClamped) {
  // Before: movestogo 0 (and 32768 or more, which wrapped) spent most of the
  // clock on one move; nodes 0 and a movetime of nan or inf never stopped.
  struct Case {
    const char* go;
    long long max_ms;
  };
  const Case cases[] = {
      {"go wtime 1000 btime 1000 movestogo 0", 300},
      {"go wtime 1000 btime 1000 movestogo 32768", 300},
      {"go wtime 1000 btime 1000 movestogo 99999999999", 300},
      {"go nodes 0", 300},
      {"go nodes -5", 300},
      {"go wtime 300 btime 300 movetime nan", 300},
      {"go wtime 300 btime 300 movetime inf", 300},
      {"go wtime nan btime nan winc inf binc inf movetime 50", 300},
      {"go movetime -20", 300},
  };
  Engine e;
  for (const Case& c : cases) {
    e.send("position startpos moves d2d4");
    Search s = run_go(e, c.go);
    EXPECT_LT(s.ms, c.max_ms) << c.go;
    EXPECT_TRUE(legal_in("rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1", s.bestmove)) << c.go;
  }
  EXPECT_EQ(e.quit(), 0);
}

TEST(HostileInput, OptionsFileThatNeverEnds) {
  // Before: /dev/zero as the options file was read for ever.
  Engine e;
  auto start = std::chrono::steady_clock::now();
  Lines reply = e.reply_to("setoption name ConfigFilePath value /dev/zero");
  EXPECT_LT(ms_since(start), 5000);
  bool said = false;
  for (const auto& l : reply) said |= l.find("/dev/zero: reading stopped") != std::string::npos;
  EXPECT_TRUE(said);
  e.send("go depth 3");
  EXPECT_TRUE(e.wait_for("bestmove"));
  EXPECT_EQ(e.quit(), 0);
}
