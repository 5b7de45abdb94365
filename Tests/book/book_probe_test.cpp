// Book probing: the weighted choice and OwnBook_Variety, zero weights, the
// candidate lines in UCI and console form, book moves decoded (castling,
// promotions) and checked for legality, bad files, the two-book rule with
// the draw refusal, and gnuchess's real book when it is installed.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "book/book.h"
#include "book/polyglot_key.h"
#include "book_test_util.h"

using namespace book_test;

namespace {

// The random state that makes the next draw's residue (state mod 1000) r.
uint32_t state_before(uint32_t r) {
  uint32_t inverse = 12345;  // Newton's iteration for 12345^-1 mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2 - 12345u * inverse;
  return (r - 76543u) * inverse;
}

std::string coord(const Position& pos, Move m) {
  if (!m) return "none";
  char buf[16];
  uint8_t uci = options.uci_mode;
  options.uci_mode = 1;
  move_to_coord(pos, pos.side, m, buf);
  options.uci_mode = uci;
  return buf;
}

struct ProbeSetup {
  ScratchDir dir;
  TestBoard board;
  ProbeSetup() {
    set_default_options(options);
    options.uci_mode = 1;
    book_random = BookRandom{0, true};
  }
  // A book for the current position with (move, weight) records in order.
  std::string book(const std::vector<std::pair<const char*, int>>& moves, const std::string& name = "b.bin") {
    std::vector<BookEntry> entries;
    uint64_t key = polyglot_key(board.pos());
    for (auto& [m, w] : moves) entries.push_back({key, book_move(m), static_cast<uint16_t>(w), 0});
    std::string path = dir.file(name);
    write_book(path, entries);
    return path;
  }
  Move probe_quiet(const std::string& path) {
    Move m = MOVE_NONE;
    output_lines([&] { m = book_probe(board.pos(), path.c_str()); });
    return m;
  }
};

}  // namespace

// Over all 1000 residues of the draw: how often each record is chosen.
TEST(BookProbe, WeightedChoiceAndVariety) {
  struct Case {
    std::vector<std::pair<const char*, int>> records;
    int variety;
    std::vector<std::pair<int, int>> expected;  // per record: lowest and highest count in 1000
    const char* what;
  };
  const Case cases[] = {
      {{{"e2e4", 7}}, 0, {{1000, 1000}}, "single record, variety 0"},
      {{{"e2e4", 7}}, 25, {{1000, 1000}}, "single record, variety 25"},
      {{{"e2e4", 7}}, 100, {{1000, 1000}}, "single record, variety 100"},
      {{{"e2e4", 100}, {"d2d4", 1}}, 25, {{985, 995}, {5, 15}}, "variety 25 keeps the book's proportions"},
      {{{"e2e4", 100}, {"d2d4", 1}}, 100, {{680, 710}, {290, 320}}, "variety 100 flattens: both stay possible"},
      {{{"e2e4", 100}, {"d2d4", 1}}, 0, {{1000, 1000}, {0, 0}}, "variety 0 drops the small weight"},
      // A record of weight 0 takes no share: the last record keeps its 30%.
      {{{"e2e4", 100}, {"d2d4", 0}, {"g1f3", 1}}, 100, {{680, 710}, {0, 0}, {290, 320}}, "zero weight in between"},
      {{{"e2e4", 30}, {"d2d4", 30}, {"g1f3", 40}}, 25, {{290, 310}, {290, 310}, {390, 410}}, "three records"},
      // Only a draw of exactly 0 falls back to the first record.
      {{{"e2e4", 0}, {"d2d4", 50}}, 25, {{1, 1}, {999, 999}}, "first record of weight 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeSetup s;
    options.OwnBook_Variety = static_cast<uint8_t>(c.variety);
    std::string path = s.book(c.records);
    std::map<std::string, int> picks;
    for (uint32_t r = 0; r < 1000; ++r) {
      book_random.state = state_before(r);
      picks[coord(s.board.pos(), s.probe_quiet(path))]++;
    }
    for (size_t i = 0; i < c.records.size(); ++i) {
      int n = picks[c.records[i].first];
      EXPECT_GE(n, c.expected[i].first) << c.records[i].first;
      EXPECT_LE(n, c.expected[i].second) << c.records[i].first;
    }
  }
}

TEST(BookProbe, ZeroWeightsAndUnknownPositionsGiveNothing) {
  ProbeSetup s;
  std::string zero = s.book({{"e2e4", 0}, {"d2d4", 0}});
  std::vector<std::string> lines;
  Move m = 1;
  lines = output_lines([&] { m = book_probe(s.board.pos(), zero.c_str()); });
  EXPECT_EQ(m, MOVE_NONE);
  EXPECT_TRUE(lines.empty());
  // A book of another position.
  std::string other = s.book({{"e2e4", 5}}, "other.bin");
  s.board.play("e2e4");
  lines = output_lines([&] { m = book_probe(s.board.pos(), other.c_str()); });
  EXPECT_EQ(m, MOVE_NONE);
  EXPECT_TRUE(lines.empty());
}

TEST(BookProbe, CandidateLines) {
  ProbeSetup s;
  std::string path = s.book({{"e2e4", 2}, {"d2d4", 0}, {"g1f3", 1}});
  book_random.state = state_before(0);
  auto lines = output_lines([&] { book_probe(s.board.pos(), path.c_str()); });
  EXPECT_EQ(lines, std::vector<std::string>{"info string ( book moves are: e2e4 g1f3  )"});

  options.uci_mode = 0;
  options.noise = 0;
  book_random.state = state_before(999);
  lines = output_lines([&] { book_probe(s.board.pos(), path.c_str()); });
  const std::vector<std::string> console = {
      "  e2e4  cnt=     2, weight= 66.67% -> 66.67%",
      "  g1f3  cnt=     1, weight= 33.33% -> 33.33%",
      "selecting g1f3",
  };
  EXPECT_EQ(lines, console);

  options.noise = 9999;
  lines = output_lines([&] { book_probe(s.board.pos(), path.c_str()); });
  EXPECT_TRUE(lines.empty());

  // An illegal chosen move is reported as no move.
  options.noise = 0;
  std::string bad = s.book({{"e2e5", 3}}, "bad.bin");
  lines = output_lines([&] { book_probe(s.board.pos(), bad.c_str()); });
  EXPECT_EQ(lines, (std::vector<std::string>{"  e2e5  cnt=     3, weight= 100.00% -> 100.00%", "selecting a1a1"}));
}

// One record for the position; the probe returns the decoded move only when
// it is legal here.
TEST(BookProbe, RecordsDecodedAndChecked) {
  struct Case {
    const char* fen;
    uint16_t record;
    const char* expected;  // coordinates, or "none"
    Move flags;            // flags of the returned move
    const char* what;
  };
  const char* castle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -";
  const char* castle_black = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -";
  const char* promote = "1n2k3/P7/8/8/8/8/8/4K3 w - -";
  const Case cases[] = {
      {castle, book_move("e1h1"), "e1g1", FLAG_CASTLE_KING, "king takes rook: short castling"},
      {castle, book_move("e1a1"), "e1c1", FLAG_CASTLE_QUEEN, "long castling"},
      {castle_black, book_move("e8h8"), "e8g8", FLAG_CASTLE_KING, "black short castling"},
      {castle_black, book_move("e8a8"), "e8c8", FLAG_CASTLE_QUEEN, "black long castling"},
      {castle, book_move("e1g1"), "none", 0, "castling written as the king's target is not the format"},
      {"4k3/8/8/8/8/8/8/K3R3 w - -", book_move("e1h1"), "e1h1", 0, "a rook on e1 moving to h1 stays a rook move"},
      {"4k3/8/8/8/8/8/8/4K3 w - -", book_move("e1h1"), "none", 0, "king e1h1 without a rook is no move"},
      {promote, book_move("a7a8q"), "a7a8q", FLAG_QUEEN, "promotion to a queen"},
      {promote, book_move("a7b8n"), "a7b8n", FLAG_KNIGHT, "capture promoting to a knight"},
      {promote, book_move("a7a8b"), "a7a8b", FLAG_BISHOP, "bishop"},
      {promote, book_move("a7a8r"), "a7a8r", FLAG_ROOK, "rook"},
      {promote, static_cast<uint16_t>(book_move("a7a8") | (5 << 12)), "none", 0, "promotion code 5"},
      {promote, static_cast<uint16_t>(book_move("a7a8") | (7 << 12)), "none", 0, "promotion code 7"},
      {promote, book_move("a7a8"), "none", 0, "pawn on the last rank without a piece"},
      {START_FEN, static_cast<uint16_t>(book_move("g1f3") | (1 << 12)), "none", 0, "promotion bits on a knight"},
      {START_FEN, book_move("e2e5"), "none", 0, "pawn three squares"},
      {START_FEN, book_move("e3e4"), "none", 0, "from an empty square"},
      {START_FEN, book_move("e7e5"), "none", 0, "the other side's pawn"},
      {"4k3/8/8/8/8/8/4r3/4K3 w - -", book_move("e1d2"), "none", 0, "king steps into the rook's line"},
      {"4k3/4r3/8/8/8/8/4B3/4K3 w - -", book_move("e2d3"), "none", 0, "pinned bishop"},
      {START_FEN, book_move("g1f3"), "g1f3", 0, "plain legal move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeSetup s;
    s.board.set(c.fen);
    std::string path = s.dir.file("b.bin");
    write_book(path, {{polyglot_key(s.board.pos()), c.record, 10, 0}});
    Move m = s.probe_quiet(path);
    EXPECT_EQ(coord(s.board.pos(), m), c.expected);
    if (m) {
      EXPECT_EQ(move_flags(m), c.flags);
    }
  }
}

// Files that are not books, or not quite: no crash, and whole records still
// count.
TEST(BookProbe, BadFiles) {
  ProbeSetup s;
  uint64_t key = polyglot_key(s.board.pos());
  std::string valid = book_bytes({{key, book_move("e2e4"), 5, 0}});
  std::vector<BookEntry> around;
  for (uint64_t k : {key - 5, key - 1, key, key + 1, key + 9}) around.push_back({k, book_move("e2e4"), 5, 0});
  around[2].move = book_move("d2d4");
  std::vector<BookEntry> descending(around.rbegin(), around.rend());
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 16 * 500; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  struct Case {
    std::string name;
    std::string bytes;  // written to the file unless the name is special
    const char* expected;
  };
  const Case cases[] = {
      {"one.bin", valid, "e2e4"},
      {"truncated.bin", valid + std::string(7, '\x55'), "e2e4"},
      {"short.bin", valid.substr(0, 15), "none"},
      {"empty.bin", "", "none"},
      {"around.bin", book_bytes(around), "d2d4"},
      {"around_truncated.bin", book_bytes(around) + "xyz", "d2d4"},
      {"unsorted.bin", book_bytes(descending), "any"},
      {"noise.bin", noise, "any"},
      {"noise_odd.bin", noise + "abc", "any"},
      {"(missing)", "", "none"},
      {"(directory)", "", "none"},
      {"(empty name)", "", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (c.name == "(missing)") {
      path = s.dir.file("no_such_book.bin");
    } else if (c.name == "(directory)") {
      path = s.dir.path.string();
    } else if (c.name != "(empty name)") {
      path = s.dir.file(c.name);
      write_file(path, c.bytes);
    }
    Move m = s.probe_quiet(path);
    std::string got = coord(s.board.pos(), m);
    if (std::string(c.expected) == "any") {
      if (m) {
        EXPECT_TRUE(is_legal(s.board.pos(), s.board.pos().side, m));
      }
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The two-book rule by the number of half-moves played, and the refusal of
// a book move that would draw.
TEST(BookProbe, TwoBooksByDepth) {
  struct Case {
    int plies, depth1, depth2;
    bool book1_has_position;
    const char* expected;
  };
  const Case cases[] = {
      {0, 24, 0, true, "e2e4"},    {23, 24, 0, true, "e2e4"},   {24, 24, 0, true, "none"},
      {24, 24, 30, true, "d2d4"},  {5, 10, 10, false, "d2d4"},  {5, 10, 3, false, "none"},
      {0, 0, 0, true, "none"},     {0, 0, 1, true, "d2d4"},     {59, 60, 60, true, "e2e4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "plies " << c.plies << " depths " << c.depth1 << "/" << c.depth2
                                    << (c.book1_has_position ? "" : ", book 1 without the position"));
    ProbeSetup s;
    std::string one = s.book({{"e2e4", 1}}, "one.bin");
    std::string two = s.book({{"d2d4", 1}}, "two.bin");
    if (!c.book1_has_position) write_book(one, {{polyglot_key(s.board.pos()) ^ 1, book_move("e2e4"), 1, 0}});
    copy_field(options.OwnBook_File, PATH_FIELD, one.c_str());
    copy_field(options.OwnBook2_File, PATH_FIELD, two.c_str());
    options.OwnBook_Depth = static_cast<uint8_t>(c.depth1);
    options.OwnBook2_Depth = static_cast<uint8_t>(c.depth2);
    Move m = MOVE_NONE;
    output_lines([&] { m = choose_book_move(s.board.pos(), c.plies); });
    EXPECT_EQ(coord(s.board.pos(), m), c.expected);
  }
}

TEST(BookProbe, MoveIntoRepetitionIsRefused) {
  ProbeSetup s;
  // The start position twice; g8 would bring it a third time.
  ASSERT_TRUE(s.board.play("g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1"));
  options.OwnBook_Depth = 24;
  copy_field(options.OwnBook_File, PATH_FIELD, s.book({{"f6g8", 1}}).c_str());
  std::string before = s.board.fen(true);
  Move m = 1;
  output_lines([&] { m = choose_book_move(s.board.pos(), s.board.t().history_count); });
  EXPECT_EQ(m, MOVE_NONE);
  EXPECT_EQ(s.board.fen(true), before);
  copy_field(options.OwnBook_File, PATH_FIELD, s.book({{"e7e5", 1}}, "other.bin").c_str());
  output_lines([&] { m = choose_book_move(s.board.pos(), s.board.t().history_count); });
  EXPECT_EQ(coord(s.board.pos(), m), "e7e5");
}

// gnuchess's book (Debian gnuchess-book), written by other tools: its start
// position lists 13 moves with these weights.
TEST(BookProbe, GnuchessBookStartPosition) {
  const char* path = "/usr/share/games/gnuchess/book.bin";
  if (!std::ifstream(path)) GTEST_SKIP() << path << " is not installed (apt-get install gnuchess-book)";
  ProbeSetup s;
  options.uci_mode = 0;
  auto lines = output_lines([&] { book_probe(s.board.pos(), path); });
  const std::vector<std::pair<std::string, int>> expected = {
      {"e2e4", 12135}, {"d2d4", 11257}, {"g1f3", 3745}, {"c2c4", 3294}, {"g2g3", 243},
      {"b2b3", 38},    {"f2f4", 35},    {"b1c3", 16},   {"b2b4", 16},   {"e2e3", 7},
      {"d2d3", 5},     {"g2g4", 4},     {"a2a3", 2},
  };
  ASSERT_EQ(lines.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    char head[64];
    std::snprintf(head, sizeof head, "  %s  cnt= %5d,", expected[i].first.c_str(), expected[i].second);
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("selecting ", 0), 0u);
}
