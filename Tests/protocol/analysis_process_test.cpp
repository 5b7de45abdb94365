// Analysis as interfaces run it, over pipes: the book stays out of
// analysis, `go searchmoves` bounds the root (and its tablebase move),
// a MultiPV search stopped in the middle of a depth reports one set of
// lines, and a change of evaluation starts the table afresh.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "uci_session.h"

using namespace uci_session;

namespace {

// A Polyglot book with one record for the start position: 1. e4.
std::string start_book(const fs::path& dir) {
  const uint64_t key = 0x463B96181691FC9CULL;   // the start position
  const uint16_t move = (12 << 6) | 28;          // e2e4
  unsigned char record[16] = {};
  for (int i = 0; i < 8; ++i) record[i] = static_cast<unsigned char>(key >> (56 - 8 * i));
  record[8] = static_cast<unsigned char>(move >> 8);
  record[9] = static_cast<unsigned char>(move);
  record[11] = 1;  // weight
  std::string path = (dir / "start.bin").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(record), sizeof(record));
  return path;
}

bool has_line(const Lines& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

std::string bestmove_of(const Lines& lines) {
  std::smatch m;
  for (const auto& l : lines)
    if (std::regex_match(l, m, std::regex(R"(bestmove (\S+).*)"))) return m[1];
  return "";
}

}  // namespace

// Before: with OwnBook on, chessx's analysis (several lines) and `go
// infinite` got a book move and no lines or score.
TEST(ProtocolAnalysis, TheBookAnswersOnlyAGameMove) {
  ScratchDir dir;
  Engine e;
  e.reply_to("setoption name OwnBook value true");
  e.reply_to("setoption name OwnBook_File value " + start_book(dir.path));
  e.send("position startpos");
  struct Case {
    const char* setup;
    const char* go;
    bool book;
  } cases[] = {
      {"setoption name MultiPV value 1", "go movetime 100", true},
      {"setoption name MultiPV value 1", "go infinite", false},
      {"setoption name MultiPV value 3", "go movetime 300", false},
      {"setoption name MultiPV value 1", "go movetime 200 searchmoves d2d4 g1f3", false},
  };
  for (const Case& c : cases) {
    e.reply_to(c.setup);
    e.send(c.go);
    if (!strstr(c.go, "movetime")) {
      ASSERT_TRUE(e.wait_for("info depth 3 "));
      e.send("stop");
    }
    Lines seen;
    ASSERT_TRUE(e.wait_for("bestmove", &seen)) << c.go;
    EXPECT_EQ(has_line(seen, "info string book move is e2e4"), c.book) << c.go;
    EXPECT_EQ(has_line(seen, "info depth") || has_line(seen, "info multipv"), !c.book) << c.go;
    if (c.book) {
      EXPECT_EQ(seen.back(), "bestmove e2e4");
    }
  }
  EXPECT_EQ(e.quit(), 0);
}

// `go searchmoves`: only the listed moves are searched, and the tablebase
// move that may replace the search's choice (or be played at once) is one
// of them. Before, searchmoves was not read at all.
TEST(ProtocolAnalysis, SearchmovesBoundTheRootAndItsTablebaseMove) {
  Engine e({"-tbpath", std::string(ORVEX_TEST_DATA) + "/syzygy"});
  struct Case {
    const char* position;
    const char* go;
    std::set<std::string> allowed;
    const char* score;  // the last line's score, or "" for any
  } cases[] = {
      {"startpos", "go depth 6 searchmoves a2a3 h2h4", {"a2a3", "h2h4"}, ""},
      {"startpos moves e2e4", "go depth 5 searchmoves e7e5 xx e1g1", {"e7e5"}, ""},
      // The queen is lost whatever the search finds: the result of the
      // listed move (a draw) stands, not the win of another move.
      {"fen 8/8/8/8/4k3/8/3Q4/7K w - - 0 1", "go depth 4 searchmoves d2d3", {"d2d3"}, "cp 0"},
      // With the clock at 20 the probe's move would be played at once, but
      // it is not listed.
      {"fen 8/8/8/8/4k3/8/3Q4/7K w - - 20 60", "go depth 4 searchmoves d2d3 d2d4", {"d2d3", "d2d4"}, "cp 0"},
      // A listed winning move keeps the win.
      {"fen 8/8/8/8/4k3/8/3Q4/7K w - - 20 60", "go depth 4 searchmoves d2d3 h1g1", {"h1g1"}, "cp 9800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.position) + " / " + c.go);
    e.send(std::string("position ") + c.position);
    e.send(c.go);
    Lines seen;
    ASSERT_TRUE(e.wait_for("bestmove", &seen));
    EXPECT_EQ(c.allowed.count(bestmove_of(seen)), 1u) << seen.back();
    std::smatch m;
    for (const auto& l : seen)
      if (std::regex_search(l, m, std::regex(R"( pv (\S+))"))) {
        EXPECT_EQ(c.allowed.count(m[1]), 1u) << l;
      }
    if (c.score[0]) {
      // The last line with a score: a plain "info time ... nodes ..." line
      // may come after it.
      std::string last;
      for (const auto& l : seen)
        if (l.find(" score ") != std::string::npos) last = l;
      EXPECT_NE(last.find(std::string(" score ") + c.score + " "), std::string::npos) << last;
    }
  }
  e.send("go depth 1 searchmoves e2e4");
  Lines seen;
  ASSERT_TRUE(e.wait_for("bestmove", &seen));
  EXPECT_TRUE(has_line(seen, "info string searchmoves: e2e4 is not a legal move here, left out"));
  EXPECT_TRUE(has_line(seen, "info string searchmoves names no legal move: all moves are searched"));
  EXPECT_EQ(e.quit(), 0);
}

// A MultiPV search stopped in the middle of a depth (here by its node
// limit) reports one set of lines: each move once, the first line's move
// the best move. Before, the last line printed was a "multipv 1" line of
// the unfinished depth beside lines 2 and 3 of the depth before, and the
// same move could stand in two lines.
TEST(ProtocolAnalysis, StoppedMultiPvSearchShowsOneSetOfLines) {
  Engine e;
  e.reply_to("setoption name MultiPV value 3");
  int runs = 0;
  for (int nodes = 3000; nodes < 200000; nodes += 7000) {
    SCOPED_TRACE("nodes " + std::to_string(nodes));
    e.send("position startpos moves e2e4 e7e5 g1f3");
    e.send("go nodes " + std::to_string(nodes));
    Lines seen;
    ASSERT_TRUE(e.wait_for("bestmove", &seen));
    // What an interface shows: the latest line of each number.
    std::map<int, std::string> shown;
    std::smatch m;
    for (const auto& l : seen)
      if (std::regex_match(l, m, std::regex(R"(info multipv (\d+) depth \d+ .* pv (\S+).*)")))
        shown[std::stoi(m[1])] = m[2];
    ASSERT_EQ(shown.size(), 3u);
    std::set<std::string> moves;
    for (const auto& [index, move] : shown) moves.insert(move);
    EXPECT_EQ(moves.size(), 3u) << shown[1] << " " << shown[2] << " " << shown[3];
    EXPECT_EQ(bestmove_of(seen), shown[1]);
    ++runs;
  }
  EXPECT_GT(runs, 20);
  EXPECT_EQ(e.quit(), 0);
}

// After a change of evaluation the first search starts from an empty
// table, exactly as after ucinewgame. Before, it reused the scores the old
// evaluation had stored.
TEST(ProtocolAnalysis, ChangingTheEvaluationClearsTheTable) {
  auto nodes_of_second_search = [](const std::string& change, bool new_game) {
    Engine e;
    const std::string position = "position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 4 4";
    e.send(position);
    e.send("go depth 9");
    EXPECT_TRUE(e.wait_for("bestmove"));
    e.reply_to(change);
    if (new_game) e.reply_to("ucinewgame");
    e.send(position);
    e.send("go depth 9");
    Lines seen;
    EXPECT_TRUE(e.wait_for("bestmove", &seen));
    std::smatch m;
    std::string nodes;
    for (const auto& l : seen)
      if (std::regex_search(l, m, std::regex(R"( nodes (\d+) )"))) nodes = m[1];
    e.quit();
    return nodes;
  };
  for (const char* change : {"setoption name Use_NN_eval value false", "setoption name NN_File value embedded"}) {
    SCOPED_TRACE(change);
    std::string after_change = nodes_of_second_search(change, false);
    EXPECT_FALSE(after_change.empty());
    EXPECT_EQ(after_change, nodes_of_second_search(change, true));
  }
}
