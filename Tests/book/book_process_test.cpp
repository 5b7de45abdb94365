// The books through the built engine: book moves in UCI play (and never
// while pondering), an illegal book move leading to a search, the console
// `book` and `mv` commands, and the -mkbook switch with its output name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../protocol/engine_process.h"
#include "book/polyglot_key.h"
#include "book_test_util.h"

using namespace book_test;
using Lines = std::vector<std::string>;

namespace {

constexpr int kTimeout = 10000;
constexpr uint64_t START_KEY = 0x463B96181691FC9CULL;

bool has(const Lines& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

bool has_prefix(const Lines& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

struct Engine {
  EngineProcess process;
  explicit Engine(std::vector<std::string> args, const std::string& dir = "") : process(with_binary(args), dir) {
    EXPECT_TRUE(process.wait_for("info string et=", kTimeout)) << "no calibration line";
  }
  static std::vector<std::string> with_binary(std::vector<std::string> args) {
    args.insert(args.begin(), ORVEX_BINARY);
    return args;
  }
  // Lines up to and including the first that starts with prefix.
  Lines until(const std::string& prefix) {
    Lines seen;
    EXPECT_TRUE(process.wait_for(prefix, kTimeout, &seen)) << "no " << prefix;
    return seen;
  }
  int quit() {
    process.send("quit");
    return process.wait_exit(kTimeout);
  }
};

}  // namespace

TEST(BookProcess, UciBookMoves) {
  ScratchDir dir;
  std::string book = dir.file("start.bin");
  write_book(book, {{START_KEY, book_move("e2e4"), 1, 0}});
  std::string bad = dir.file("bad.bin");
  write_book(bad, {{START_KEY, book_move("e2e5"), 1, 0}});

  Engine e({"-hash", "1"});
  e.process.send("setoption name OwnBook value true");
  e.process.send("setoption name OwnBook_File value " + book);
  e.process.send("position startpos");
  e.process.send("go wtime 10000 btime 10000");
  Lines seen = e.until("bestmove");
  EXPECT_TRUE(has(seen, "info string ( book moves are: e2e4  )"));
  EXPECT_TRUE(has(seen, "info string book move is e2e4"));
  EXPECT_EQ(seen.back(), "bestmove e2e4");
  EXPECT_FALSE(has_prefix(seen, "info depth"));

  // Pondering never uses the book.
  e.process.send("go ponder wtime 10000 btime 10000");
  e.process.send("stop");
  seen = e.until("bestmove");
  EXPECT_FALSE(has_prefix(seen, "info string ( book moves"));
  EXPECT_FALSE(has_prefix(seen, "info string book move"));

  // A book move that is not legal: the engine searches and plays a legal move.
  e.process.send("setoption name OwnBook_File value " + bad);
  e.process.send("go depth 3");
  seen = e.until("bestmove");
  EXPECT_TRUE(has(seen, "info string ( book moves are: e2e5  )"));
  EXPECT_FALSE(has_prefix(seen, "info string book move is"));
  EXPECT_TRUE(has_prefix(seen, "info depth"));
  EXPECT_NE(seen.back(), "bestmove e2e5");

  // Beyond the book's depth the engine searches without looking.
  e.process.send("setoption name OwnBook_File value " + book);
  e.process.send("setoption name OwnBook_Depth value 0");
  e.process.send("go depth 2");
  seen = e.until("bestmove");
  EXPECT_FALSE(has_prefix(seen, "info string ( book moves"));
  EXPECT_EQ(e.quit(), 0);
}

TEST(BookProcess, ConsoleBookAndEngineMove) {
  ScratchDir dir;
  std::string book = dir.file("start.bin");
  write_book(book, {{START_KEY, book_move("e2e4"), 3, 0}, {START_KEY, book_move("d2d4"), 1, 0}});
  Engine e({"-c", "-hash", "1", "-book", book});
  e.process.send("book");
  e.process.send("perft 1");
  Lines seen = e.until("visited ");
  seen.pop_back();
  // Both lines of the first book, the choice, an empty line; the second
  // book is not set: only its empty line.
  ASSERT_GE(seen.size(), 5u);
  Lines tail(seen.end() - 5, seen.end());
  EXPECT_EQ(tail[0], "  e2e4  cnt=     3, weight= 75.00% -> 75.00%");
  EXPECT_EQ(tail[1], "  d2d4  cnt=     1, weight= 25.00% -> 25.00%");
  EXPECT_TRUE(tail[2] == "selecting e2e4" || tail[2] == "selecting d2d4") << tail[2];
  EXPECT_EQ(tail[3], "");
  EXPECT_EQ(tail[4], "");

  // `mv` plays from the book and reports it with an empty prefix.
  e.process.send("mv");
  seen = e.until("move= ");
  EXPECT_TRUE(has(seen, " book move is e2e4") || has(seen, " book move is d2d4"));
  EXPECT_EQ(e.quit(), 0);
}

TEST(BookProcess, MakeBookOutputName) {
  ScratchDir dir;
  write_file(dir.file("games.pgn"), read_file(ORVEX_TEST_DATA "/sample_games.pgn"));
  struct Case {
    std::vector<std::string> args;
    const char* written;
  };
  const Case cases[] = {
      {{"-mkbook", "games.pgn"}, "tmp_book.bin"},
      {{"-mkbook", "games.pgn", "named.bin"}, "named.bin"},
      {{"-mkbook", "games.pgn", "-hash", "1"}, "tmp_book.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    fs::remove(dir.file("tmp_book.bin"));
    fs::remove(dir.file("named.bin"));
    EngineProcess p(Engine::with_binary(c.args), dir.path.string());
    p.close_input();
    Lines seen;
    EXPECT_TRUE(p.wait_for("done", kTimeout, &seen));
    EXPECT_EQ(p.wait_exit(kTimeout), 0);
    EXPECT_TRUE(has(seen, std::string(" Creating file ") + c.written + " from games in games.pgn"));
    EXPECT_TRUE(fs::exists(dir.file(c.written)));
    EXPECT_EQ(fs::file_size(dir.file(c.written)), 3u * BOOK_RECORD_BYTES);
  }
}
