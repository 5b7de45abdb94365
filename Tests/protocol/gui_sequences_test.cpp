// Command sequences as chess interfaces send them, often in one write with
// no pause: stop, position and go in a burst after a ponder miss; quit,
// position, go or ucinewgame while pondering; the input closed in the middle
// of an infinite search; a quick depth-limited go before a timed one; options
// set while a search runs. Each case is a script of writes, each after an
// optional wait for a line of output, and a check of the whole transcript.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "uci_session.h"

using namespace uci_session;

namespace {

struct Act {
  const char* wait_for;  // output line prefix to wait for first, or nullptr
  int sleep_ms;          // then a pause
  const char* send;      // bytes to write in one go; nullptr closes the input
};

struct Transcript {
  Lines lines;
  int exit_status;
  double exit_seconds;  // from the last write to the end of the process

  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Index of the first line starting with prefix at or after `from`, or -1.
  int find(const std::string& prefix, int from = 0) const {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return i;
    return -1;
  }
  std::vector<std::string> bestmoves() const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind("bestmove ", 0) == 0) out.push_back(l);
    return out;
  }
};

struct Sequence {
  const char* name;
  std::vector<std::string> switches;
  std::vector<Act> acts;
  std::function<void(const Transcript&)> check;
};

Transcript run(const Sequence& s) {
  std::vector<std::string> argv{ORVEX_BINARY};
  argv.insert(argv.end(), s.switches.begin(), s.switches.end());
  EngineProcess p(argv);
  Transcript t{};
  EXPECT_TRUE(p.wait_for("info string et=", kTimeout, &t.lines)) << "no calibration line";
  auto last_write = std::chrono::steady_clock::now();
  for (const Act& a : s.acts) {
    if (a.wait_for) {
      EXPECT_TRUE(p.wait_for(a.wait_for, kTimeout, &t.lines)) << "no line '" << a.wait_for << "'";
    }
    if (a.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.sleep_ms));
    if (a.send)
      p.send_raw(a.send);
    else
      p.close_input();
    last_write = std::chrono::steady_clock::now();
  }
  // Everything up to the end of the output, then the exit status.
  std::string line;
  while (p.read_line(line, kTimeout)) t.lines.push_back(line);
  t.exit_status = p.wait_exit(kTimeout);
  t.exit_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_write).count();
  return t;
}

// The from-square of a bestmove line lies on one of the given ranks.
bool moves_from_ranks(const std::string& bestmove, const char* ranks) {
  return bestmove.size() >= 13 && std::string(ranks).find(bestmove[10]) != std::string::npos;
}

void exits_cleanly(const Transcript& t) {
  EXPECT_EQ(t.exit_status, 0) << "the engine had to be killed (-1000) or failed";
  EXPECT_LT(t.exit_seconds, 3.0) << "slow to quit";
}

const char* const START_PONDER = "position startpos moves e2e4 e7e5\ngo ponder wtime 10000 btime 10000\n";
const char* const MATE_IN_ONE = "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - -\n";

std::vector<Sequence> sequences() {
  return {
      {"QuitWhilePondering",
       {},
       {{nullptr, 0, START_PONDER}, {"info depth", 300, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_EQ(t.count("bestmove"), 0);
       }},
      {"PositionWhilePondering",
       {},
       {{nullptr, 0, START_PONDER}, {"info depth", 300, "position startpos moves e2e4\nisready\n"}, {"readyok", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_EQ(t.count("killing search"), 1);
         EXPECT_EQ(t.count("bestmove"), 0) << "a killed search has no report";
       }},
      {"GoWhilePondering",
       {},
       {{nullptr, 0, START_PONDER},
        {"info depth", 300, "position startpos moves e2e4 e7e5 g1f3\ngo depth 4\n"},
        {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         ASSERT_EQ(t.bestmoves().size(), 1u);
         EXPECT_TRUE(moves_from_ranks(t.bestmoves()[0], "78")) << "not a black move: " << t.bestmoves()[0];
       }},
      {"UcinewgameWhilePondering",
       {},
       {{nullptr, 0, START_PONDER}, {"info depth", 300, "ucinewgame\nisready\n"}, {"readyok", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_EQ(t.count("bestmove"), 0);
       }},
      // A ponder miss as an adapter sends it: stop, position, go in one write.
      {"PonderMissBurst",
       {},
       {{nullptr, 0, START_PONDER},
        {"info depth", 300, "stop\nposition startpos moves e2e4 c7c5\ngo wtime 2000 btime 2000\n"},
        {"bestmove", 0, nullptr}},
       [](const Transcript& t) {
         exits_cleanly(t);
         auto b = t.bestmoves();
         ASSERT_EQ(b.size(), 2u) << "the stopped ponder search and the new one both answer";
         EXPECT_TRUE(moves_from_ranks(b[1], "12")) << "not a white move: " << b[1];
         EXPECT_EQ(t.count("killing search"), 0) << "the stop was reported before the position arrived";
       }},
      {"StopPositionGoBurstAfterInfinite",
       {},
       {{nullptr, 0, "position startpos\ngo infinite\n"},
        {"info depth", 300, "stop\nposition startpos moves e2e4\ngo depth 3\n"},
        {"bestmove", 0, nullptr}},
       [](const Transcript& t) {
         exits_cleanly(t);
         auto b = t.bestmoves();
         ASSERT_EQ(b.size(), 2u);
         EXPECT_TRUE(moves_from_ranks(b[1], "78")) << "not a black move: " << b[1];
       }},
      {"StopThenIsready",
       {},
       {{nullptr, 0, "position startpos\ngo infinite\n"}, {"info depth", 300, "stop\nisready\n"}, {"readyok", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         int best = t.find("bestmove"), ready = t.find("readyok");
         ASSERT_GE(best, 0);
         EXPECT_LT(best, ready) << "readyok before the stopped search's bestmove";
       }},
      {"InputClosedDuringInfinite",
       {},
       {{nullptr, 0, "position startpos\ngo infinite\n"}, {"info depth", 300, nullptr}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_EQ(t.count("bestmove"), 1);
       }},
      {"InputClosedDuringPonder",
       {},
       {{nullptr, 0, START_PONDER}, {"info depth", 300, nullptr}},
       [](const Transcript& t) { exits_cleanly(t); }},
      // A quick depth-limited hint must not limit the timed search after it.
      {"GoLimitsDoNotCarryOver",
       {},
       {{nullptr, 0, "position startpos\ngo depth 2\n"}, {"bestmove", 0, "go movetime 700\n"}, {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         int second = t.find("bestmove", t.find("bestmove") + 1);
         ASSERT_GT(second, 0);
         int deepest = 0;
         std::regex depth(R"(^info depth (\d+) )");
         for (int i = t.find("bestmove"); i < second; ++i) {
           std::smatch m;
           if (std::regex_search(t.lines[i], m, depth)) deepest = std::max(deepest, std::stoi(m[1]));
         }
         EXPECT_GT(deepest, 4) << "the timed search stopped at the old depth limit";
       }},
      // Piles of queens: a big material edge, never a mate.
      {"HugeMaterialIsNoMate",
       {},
       {{nullptr, 0, "position fen R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - -\ngo movetime 1000\n"},
        {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         for (const auto& l : t.lines)
           if (l.rfind("info depth", 0) == 0) {
             EXPECT_EQ(l.find("score mate -"), std::string::npos) << l;
           }
         EXPECT_NE(t.bestmoves().at(0), "bestmove c1a2") << "stalemates the black king";
       }},
      {"NpsLimitStillMoves",
       {"-nps", "200000"},
       {{nullptr, 0, "position startpos\ngo depth 6\n"}, {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_EQ(t.count("bestmove"), 1);
       }},
      // go infinite and go ponder answer only when told, even with a mate at
      // hand; isready still comes back at once.
      {"InfiniteWaitsForStopWithMateInOne",
       {},
       {{nullptr, 0, MATE_IN_ONE}, {nullptr, 0, "go infinite\n"}, {nullptr, 600, "isready\n"}, {"readyok", 0, "stop\n"},
        {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_LT(t.find("readyok"), t.find("bestmove")) << "bestmove before stop";
         EXPECT_EQ(t.bestmoves().at(0), "bestmove a1a8");
       }},
      {"PonderWaitsWithMateInOne",
       {},
       {{nullptr, 0, MATE_IN_ONE}, {nullptr, 0, "go ponder wtime 10000 btime 10000\n"}, {nullptr, 600, "isready\n"},
        {"readyok", 0, "ponderhit\n"}, {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_LT(t.find("readyok"), t.find("bestmove")) << "bestmove before ponderhit";
       }},
      {"NoLegalMoveIs0000",
       {},
       {{nullptr, 0, "position fen 7k/5Q2/6K1/8/8/8/8/8 b - -\ngo depth 3\n"}, {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         EXPECT_EQ(t.bestmoves().at(0), "bestmove 0000");
       }},
      // Scores from a failed aspiration window are marked as bounds.
      {"AspirationBoundsAreMarked",
       {},
       {{nullptr, 0, "position fen 2r1q2k/7p/p1np1P1P/8/1pP2R2/8/PP1Q4/R1KN2r1 b - -\ngo depth 10\n"},
        {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         std::regex bound(R"(^info depth \d+ seldepth \d+ score (cp|mate) -?\d+ (lowerbound|upperbound) time )");
         int bounds = 0;
         for (const auto& l : t.lines) bounds += std::regex_search(l, bound);
         EXPECT_GT(bounds, 0) << "this search fails high and low at some depths";
       }},
      // MultiPV lines come best first at every depth; the final line names
      // line 1, as interfaces expect.
      {"MultiPVLinesInScoreOrder",
       {},
       {{nullptr, 0, "setoption name MultiPV value 3\nposition startpos moves e2e4 e7e5 g1f3 b8c6\ngo depth 9\n"},
        {"bestmove", 0, "quit\n"}},
       [](const Transcript& t) {
         exits_cleanly(t);
         std::regex line(R"(^info multipv (\d+) depth (\d+) .*score cp (-?\d+) )");
         int last_index = 0, last_depth = 0, last_score = 0, lines = 0;
         for (const auto& l : t.lines) {
           EXPECT_EQ(l.find("multipv 0"), std::string::npos) << l;
           std::smatch m;
           if (!std::regex_search(l, m, line)) continue;
           int index = std::stoi(m[1]), depth = std::stoi(m[2]), score = std::stoi(m[3]);
           ++lines;
           if (index > 1 && depth == last_depth && index == last_index + 1) {
             EXPECT_LE(score, last_score) << "line " << index << " above line " << last_index << " at depth " << depth;
           }
           last_index = index;
           last_depth = depth;
           last_score = score;
         }
         EXPECT_GE(lines, 3 * 8);
       }},
  };
}

class ProtocolGuiSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(ProtocolGuiSequence, Run) {
  const Sequence& s = GetParam();
  Transcript t = run(s);
  SCOPED_TRACE(::testing::Message() << s.name << ", " << t.lines.size() << " lines of output");
  s.check(t);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ProtocolGuiSequence, ::testing::ValuesIn(sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// Options set while a search runs take effect when it has ended, with no
// data race (this test also runs in the thread-sanitizer build, where a race
// in the child ends it with a failure status).
TEST(ProtocolUciThreadsProcess, OptionsSetDuringASearch) {
  Sequence s{"OptionsDuringSearch",
             {"-threads", "3"},
             {{nullptr, 0, "position startpos\ngo infinite\n"},
              {"info depth", 200,
               "setoption name MultiPV value 3\nsetoption name Contempt value 50\nsetoption name Threads value 2\n"
               "setoption name Hash value 8\nsetoption name MultiPV value 2\n"},
              {nullptr, 300, "stop\n"},
              {"bestmove", 0, "isready\ngo depth 5\n"},
              {"bestmove", 0, "quit\n"}},
             nullptr};
  Transcript t = run(s);
  exits_cleanly(t);
  int best = t.find("bestmove");
  ASSERT_GE(best, 0);
  for (const char* echo : {"info string Contempt set to 50", "info string Threads set to 2", "info string Hash set to 8"})
    EXPECT_GT(t.find(echo), best) << echo << " must wait for the end of the search";
  EXPECT_EQ(t.find("info string MultiPV set to 3"), -1) << "the later MultiPV replaces the earlier";
  EXPECT_GT(t.find("info string MultiPV set to 2"), best);
  // The second search runs with the new settings: two lines.
  EXPECT_GT(t.find("info multipv 2 ", best), best);
}

}  // namespace
