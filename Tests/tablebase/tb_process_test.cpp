// The tablebases seen from outside, over pipes: -tbpath at start-up, a
// SyzygyPath change during a search (applied once it has ended), and a
// tablebase move played at once after ten quiet half-moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../protocol/engine_process.h"

using Lines = std::vector<std::string>;

namespace {

constexpr int kTimeout = 10000;
const std::string SUMMARY = "info string Found 35 WDL, 0 DTM and 35 DTZ tablebase files. Largest 4-men";

std::string data_dir() { return std::string(ORVEX_TEST_DATA) + "/syzygy"; }

bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(TablebaseProcess, TbpathAtStartUp) {
  EngineProcess e({ORVEX_BINARY, "-tbpath", data_dir()});
  Lines startup;
  ASSERT_TRUE(e.wait_for("info string et=", kTimeout, &startup));
  auto hash = std::find(startup.begin(), startup.end(), "info string allocated 64 Mbytes for hash table");
  auto summary = std::find(startup.begin(), startup.end(), SUMMARY);
  ASSERT_NE(summary, startup.end());
  EXPECT_LT(hash, summary);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(kTimeout), 0);
}

TEST(TablebaseProcess, PathChangeWaitsForTheSearchToEnd) {
  EngineProcess e({ORVEX_BINARY});
  ASSERT_TRUE(e.wait_for("info string et=", kTimeout));
  e.send("position startpos");
  e.send("go infinite");
  e.send("setoption name SyzygyPath value " + data_dir());
  // Still searching: the option waits, the tables are not touched yet.
  Lines during;
  e.quiet_for(300, &during);
  EXPECT_FALSE(has(during, SUMMARY));
  EXPECT_TRUE(std::none_of(during.begin(), during.end(),
                           [](const std::string& l) { return l.rfind("info string SyzygyPath set to", 0) == 0; }));
  e.send("stop");
  Lines after;
  ASSERT_TRUE(e.wait_for(SUMMARY, kTimeout, &after));
  auto best = std::find_if(after.begin(), after.end(), [](const std::string& l) { return l.rfind("bestmove", 0) == 0; });
  auto echo = std::find(after.begin(), after.end(), "info string SyzygyPath set to '" + data_dir() + "'");
  ASSERT_NE(best, after.end()) << "the summary came before the search ended";
  EXPECT_GT(echo, best) << "the option was applied during the search";
  e.send("quit");
  EXPECT_EQ(e.wait_exit(kTimeout), 0);
}

TEST(TablebaseProcess, TablebaseMoveAfterTenQuietMoves) {
  EngineProcess e({ORVEX_BINARY, "-tbpath", data_dir()});
  ASSERT_TRUE(e.wait_for("info string et=", kTimeout));
  // KQvK after twelve quiet half-moves: the root move is played without a
  // search, reported at depth 99.
  e.send("position fen 8/8/8/8/8/2k5/8/KQ6 w - - moves a1a2 c3c4 a2a1 c4c3 a1a2 c3c4 a2a1 c4c3 a1a2 c3c4 a2a1 c4c3");
  e.send("go wtime 10000 btime 10000");
  Lines seen;
  ASSERT_TRUE(e.wait_for("bestmove", kTimeout, &seen));
  bool depth99 = std::any_of(seen.begin(), seen.end(), [](const std::string& l) {
    return l.rfind("info depth 99 ", 0) == 0 && l.find(" score cp 9800 ") != std::string::npos;
  });
  EXPECT_TRUE(depth99);
  // With fewer quiet moves the search runs.
  e.send("position fen 8/8/8/8/8/2k5/8/KQ6 w - - moves a1a2 c3c4");
  e.send("go depth 4");
  seen.clear();
  ASSERT_TRUE(e.wait_for("bestmove", kTimeout, &seen));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& l) { return l.rfind("info depth 4 ", 0) == 0; }));
  e.send("quit");
  EXPECT_EQ(e.wait_exit(kTimeout), 0);
}

}  // namespace
