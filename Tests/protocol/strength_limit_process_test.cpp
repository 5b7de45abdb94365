// The strength limit as an interface uses it: the UCI_Elo range announced is
// the range the option accepts, and the weakest level, whose search spends
// most of its time asleep in the throttle, still answers stop, ponderhit and
// quit at once and keeps its clock.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "uci_session.h"

using namespace uci_session;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The UCI_Elo line of a uci reply: default, min, max.
struct EloRange {
  int def = 0, min = 0, max = 0;
};

EloRange announced_range(Engine& e) {
  EloRange r;
  std::smatch m;
  const std::regex line(R"(option name UCI_Elo type spin default (-?\d+) min (-?\d+) max (-?\d+))");
  for (const std::string& l : e.reply_to("uci"))
    if (std::regex_match(l, m, line)) {
      r.def = std::stoi(m[1]);
      r.min = std::stoi(m[2]);
      r.max = std::stoi(m[3]);
    }
  return r;
}

// The weakest level, without pondering unless asked for.
void weakest_level(Engine& e, bool ponder = false) {
  e.reply_to("setoption name UCI_LimitStrength value true");
  e.reply_to("setoption name UCI_Elo value 0");  // clamped to the minimum
  e.reply_to(std::string("setoption name Ponder value ") + (ponder ? "true" : "false"));
}

// The answers are due within 50 ms. A loaded machine can delay any single
// answer by more than that, so each gets five tries and the best one counts;
// an answer that waits for the throttle's sleeps or the end of an iteration
// takes seconds at this level every time.
constexpr long long kPromptMs = 50;
constexpr int kTries = 5;

}  // namespace

TEST(StrengthLimitProcess, AnnouncedRangeIsTheClamp) {
  Engine e;
  EloRange r = announced_range(e);
  ASSERT_GT(r.max, 0) << "no UCI_Elo line in the uci reply";
  EXPECT_EQ(r.min, 1500);
  EXPECT_GE(r.max, r.min);
  EXPECT_TRUE(r.def >= r.min && r.def <= r.max) << r.def;
  const std::string top = "info string UCI_Elo set to " + std::to_string(r.max);
  struct Case {
    std::string value;
    std::string echo;
  };
  // A GUI that stored the maximum of an earlier, faster run sends more than
  // this run offers: it gets this run's maximum.
  const Case cases[] = {
      {std::to_string(r.max + 1), top},
      {std::to_string(r.max + 66), top},
      {"99999999999", top},
      {std::to_string(r.max), top},
      {std::to_string(r.max - 1), "info string UCI_Elo set to " + std::to_string(r.max - 1)},
      {"1000", "info string UCI_Elo set to 1500"},
      {"-5", "info string UCI_Elo set to 1500"},
  };
  for (const Case& c : cases) EXPECT_EQ(e.reply_to("setoption name UCI_Elo value " + c.value), Lines{c.echo}) << c.value;
  // The maximum plays: a search at the top of the range answers like any.
  e.reply_to("setoption name UCI_LimitStrength value true");
  e.reply_to("setoption name UCI_Elo value " + std::to_string(r.max + 10));
  e.send("position startpos");
  e.send("go depth 3");
  EXPECT_TRUE(e.wait_for("bestmove"));
  EXPECT_EQ(announced_range(e).max, r.max) << "the range moved within one run";
  EXPECT_EQ(e.quit(), 0);
}

TEST(StrengthLimitProcess, WeakestLevelAnswersStopAndPonderhitAtOnce) {
  Engine e;
  weakest_level(e, true);
  long long best_stop = 1 << 30, best_ponderhit = 1 << 30;
  for (int i = 0; i < kTries; ++i) {
    // stop during an analysis that has been throttled for a while, in one
    // write with the next position and a ponder search, as an interface
    // sends them after its own move.
    e.send_burst({"position startpos moves e2e4", "go infinite"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto start = Clock::now();
    e.send_burst({"stop", "position startpos moves e2e4 e7e5", "go ponder wtime 600 btime 600"});
    Lines seen;
    ASSERT_TRUE(e.wait_for("bestmove", &seen));
    best_stop = std::min(best_stop, ms_since(start));
    EXPECT_TRUE(std::regex_match(seen.back(), std::regex(R"(bestmove [a-h][1-8][a-h][1-8].*)"))) << seen.back();

    // ponderhit after the budget of the move ran out while pondering: the
    // move is due at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    start = Clock::now();
    e.send("ponderhit");
    seen.clear();
    ASSERT_TRUE(e.wait_for("bestmove", &seen));
    best_ponderhit = std::min(best_ponderhit, ms_since(start));
    EXPECT_TRUE(std::regex_match(seen.back(), std::regex(R"(bestmove [a-h][1-8][a-h][1-8].*)"))) << seen.back();
    if (best_stop < kPromptMs && best_ponderhit < kPromptMs) break;
  }
  EXPECT_LT(best_stop, kPromptMs) << "stop";
  EXPECT_LT(best_ponderhit, kPromptMs) << "ponderhit";
  EXPECT_EQ(e.quit(), 0);
}

TEST(StrengthLimitProcess, WeakestLevelQuitsAtOnce) {
  long long best = 1 << 30;
  for (int i = 0; i < kTries && best >= kPromptMs; ++i) {
    Engine e;
    weakest_level(e, i % 2 == 1);
    // Searching normally on even tries, pondering on odd ones; quit comes
    // alone while pondering and in one write behind stop while searching.
    e.send_burst({"position startpos", i % 2 == 1 ? "go ponder wtime 60000 btime 60000" : "go wtime 60000 btime 60000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = Clock::now();
    if (i % 2 == 1)
      e.send("quit");
    else
      e.send_burst({"stop", "quit"});
    EXPECT_EQ(e.process.wait_exit(kTimeout), 0);
    best = std::min(best, ms_since(start));
  }
  EXPECT_LT(best, kPromptMs);
}

// The throttle holds the first iteration back too, so at this level a move
// can end inside it: the clock decides, and the answer is still a move.
TEST(StrengthLimitProcess, WeakestLevelKeepsTheClock) {
  Engine e;
  weakest_level(e);
  std::string moves;
  const char* replies[] = {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6"};
  for (int ply = 0; ply < 6; ++ply) {
    e.send("position startpos" + (moves.empty() ? std::string() : " moves" + moves));
    auto start = Clock::now();
    // 1 s left and 10 ms a move: the budget is about 40 ms.
    e.send("go wtime 1000 btime 1000 winc 10 binc 10");
    Lines seen;
    ASSERT_TRUE(e.wait_for("bestmove", &seen));
    long long ms = ms_since(start);
    EXPECT_LT(ms, 800) << "ply " << ply;
    EXPECT_TRUE(std::regex_match(seen.back(), std::regex(R"(bestmove [a-h][1-8][a-h][1-8].*)"))) << seen.back();
    moves += std::string(" ") + replies[ply];
  }
  EXPECT_EQ(e.quit(), 0);
}
