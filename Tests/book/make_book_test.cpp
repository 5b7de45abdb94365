// Book building: what the PGN reader counts (results, comments, variations,
// FEN games, long lines, marks, odd bytes), the inclusion rule and weights,
// the written file, and the mode's failure cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "book/book.h"
#include "book/make_book.h"
#include "book/polyglot_key.h"
#include "book_test_util.h"

using namespace book_test;

namespace {

struct Counted {
  BookCounts counts;
  TestBoard board;
  bool ok;
  explicit Counted(const std::string& pgn) {
    book_counts_init(counts);
    ok = count_pgn_text(counts, board.t(), pgn.data(), pgn.size());
  }
  ~Counted() { book_counts_free(counts); }
  // The node of the move (coordinates) played after the moves `before`
  // (coordinates) from the start position; nullptr when none.
  const BookNode* node(const std::string& before, const std::string& move) {
    TestBoard b;
    if (!b.play(before)) return nullptr;
    Move m = b.find(move);
    if (!m) return nullptr;
    uint64_t key = polyglot_key(b.pos());
    uint16_t pm = polyglot_move(b.pos(), m);
    for (int64_t i = 0; i < counts.node_count; ++i)
      if (counts.nodes[i].key == key && counts.nodes[i].move == pm) return &counts.nodes[i];
    return nullptr;
  }
};

std::string game(const std::string& result, const std::string& moves, const std::string& extra_tags = "") {
  return "[Event \"t\"]\n" + extra_tags + "[Result \"" + result + "\"]\n\n" + moves + "\n\n";
}

std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::string sample_games() { return read_file(ORVEX_TEST_DATA "/sample_games.pgn"); }

// The first game of sample_games.pgn with its move text on one line, after
// a comment long enough that every move lies beyond character 1023.
std::string first_game_one_line() {
  std::string text = sample_games();
  size_t start = text.find("\n\n") + 2;
  size_t end = text.find("\n\n", start);
  std::string moves = text.substr(start, end - start);
  for (char& c : moves)
    if (c == '\n') c = ' ';
  return text.substr(0, start) + "{" + std::string(1100, 'x') + "} " + moves + "\n";
}

}  // namespace

// Each fixture with the nodes it must produce: (moves before, move, won,
// lost, drawn), and the total number of nodes.
TEST(BookMake, CountingCases) {
  struct Expect {
    const char* before;
    const char* move;
    uint32_t won, lost, drawn;
  };
  struct Case {
    const char* what;
    std::string pgn;
    int64_t nodes;
    std::vector<Expect> expect;
  };
  const Case cases[] = {
      {"white win", game("1-0", "1. e4 e5 2. Nf3 1-0"), 3,
       {{"", "e2e4", 1, 0, 0}, {"e2e4", "e7e5", 0, 1, 0}, {"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"black win", game("0-1", "1. e4 e5 0-1"), 2, {{"", "e2e4", 0, 1, 0}, {"e2e4", "e7e5", 1, 0, 0}}},
      {"draw", game("1/2-1/2", "1. e4 e5 1/2-1/2"), 2, {{"", "e2e4", 0, 0, 1}, {"e2e4", "e7e5", 0, 0, 1}}},
      {"games add up", game("1-0", "1. e4 e5") + game("1-0", "1. e4 c5") + game("0-1", "1. d4 d5"), 5,
       {{"", "e2e4", 2, 0, 0}, {"", "d2d4", 0, 1, 0}, {"e2e4", "c7c5", 0, 1, 0}}},
      {"result * ignored", game("*", "1. e4 e5 *"), 0, {}},
      {"unknown result ignored", game("?", "1. e4 e5"), 0, {}},
      {"moves before any game ignored", "1. e4 e5\n" + game("1-0", "1. d4"), 1, {{"", "d2d4", 1, 0, 0}}},
      {"FEN game ignored",
       "[Event \"t\"]\n[Result \"1-0\"]\n[SetUp \"1\"]\n[FEN \"" + std::string(START_FEN) + " 0 1\"]\n\n1. e4 e5\n\n",
       0, {}},
      {"FEN tag before the Result tag", game("1-0", "1. e4 e5", "[FEN \"" + std::string(START_FEN) + " 0 1\"]\n"),
       0, {}},
      {"FEN mark does not leak into the next game",
       game("1-0", "1. e4", "[FEN \"" + std::string(START_FEN) + " 0 1\"]\n") + game("1-0", "1. d4"), 1,
       {{"", "d2d4", 1, 0, 0}}},
      {"comments and variations, nested",
       game("1-0", "1. e4 {a comment (with brackets} e5 (1... c5 (1... e6 2. d4) 2. Nf3) 2. Nf3 "
                   "{ outer { inner } still } Nc6 1-0"),
       4, {{"e2e4 e7e5 g1f3", "b8c6", 0, 1, 0}}},
      {"comment over several lines", game("1-0", "1. e4 { a long\n[not a tag] d4 d5\n} e5 1-0"), 2,
       {{"e2e4", "e7e5", 0, 1, 0}}},
      {"closing bracket inside a comment", game("1-0", "1. e4 {see 1)} e5 (1... c5) 2. Nf3 1-0"), 3,
       {{"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"stray closing brackets", game("1-0", "1. e4 ) } e5 (1... c5) 2. Nf3 1-0"), 3,
       {{"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"semicolon comment runs to the end of the line", game("1-0", "1. e4 ; e5 is a comment, so is Nf3\n1... c5 1-0"),
       2, {{"e2e4", "c7c5", 0, 1, 0}}},
      {"lines starting with [ or ; are skipped", game("1-0", "1. e4 e5\n[Annotator \"x\"]\n; d4 d5\n2. Nf3 1-0"), 3,
       {{"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"unreadable move ends the game", game("1-0", "1. e4 e5 2. Ke3 Nf3 1-0") + game("1-0", "1. d4"), 3,
       {{"e2e4", "e7e5", 0, 1, 0}, {"", "d2d4", 1, 0, 0}}},
      {"NAGs, marks and glued move numbers",
       game("1-0", "1.e4! $1 e5?! 2.Qh5!? Nc6 $2 3. Bc4 Nf6?? 4. Qxf7# 1-0"), 7,
       {{"e2e4 e7e5 d1h5 b8c6 f1c4 g8f6", "h5f7", 1, 0, 0}}},
      {"castling and promotion", game("1-0", "1. e4 e5 2. Nf3 Nf6 3. Bc4 Bc5 4. O-O O-O 1-0"), 8,
       {{"e2e4 e7e5 g1f3 g8f6 f1c4 f8c5", "e1g1", 1, 0, 0}, {"e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1", "e8g8", 0, 1, 0}}},
      {"bytes of 128 and above and control characters dropped",
       game("1-0", "1. e4\xC3\xA9 e5\x01\x7F 2. Nf3\xE2\x80\xBC\r 1-0"), 3, {{"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"CRLF line ends", "[Event \"t\"]\r\n[Result \"1-0\"]\r\n\r\n1. e4 e5\r\n2. Nf3 1-0\r\n", 3,
       {{"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"tabs separate words", game("1-0", "1.\te4\te5\t2. Nf3"), 3, {{"e2e4 e7e5", "g1f3", 1, 0, 0}}},
      {"last line without a newline", "[Result \"1-0\"]\n1. e4", 1, {{"", "e2e4", 1, 0, 0}}},
      {"36 half-moves at most, from a line of over 1023 characters", first_game_one_line(), 36,
       {{"", "e2e4", 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counted n(c.pgn);
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.counts.node_count, c.nodes);
    for (const Expect& e : c.expect) {
      const BookNode* node = n.node(e.before, e.move);
      ASSERT_NE(node, nullptr) << e.before << " / " << e.move;
      EXPECT_EQ(node->won, e.won) << e.move;
      EXPECT_EQ(node->lost, e.lost) << e.move;
      EXPECT_EQ(node->drawn, e.drawn) << e.move;
    }
  }
  EXPECT_GT(first_game_one_line().size(), 2000u);
}

// Castling is written as the king taking its rook, and only castling: a rook
// going from e1 to g1 keeps its squares.
TEST(BookMake, CastlingWrittenAsKingTakesRook) {
  const std::string before_castling = "e2e4 e7e5 g1f3 b8c6 f1c4 g8f6";
  const std::string before_rook = before_castling + " e1g1 f8c5 f1e1 e8g8 g1h1 d7d6";
  Counted n(game("1-0", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. O-O Bc5 5. Re1 O-O 6. Kh1 d6 7. Rg1 1-0"));
  const BookNode* castling = n.node(before_castling, "e1g1");
  const BookNode* black_castling = n.node(before_castling + " e1g1 f8c5 f1e1", "e8g8");
  const BookNode* rook = n.node(before_rook, "e1g1");
  ASSERT_TRUE(castling && black_castling && rook);
  EXPECT_EQ(castling->move, book_move("e1h1"));
  EXPECT_EQ(black_castling->move, book_move("e8h8"));
  EXPECT_EQ(rook->move, book_move("e1g1"));
  // And read back: the castling record is castling again, the rook record a
  // rook move.
  TestBoard b;
  ASSERT_TRUE(b.play(before_rook));
  EXPECT_EQ(move_from_polyglot(b.pos(), rook->move), b.find("e1g1"));
  EXPECT_EQ(move_flags(move_from_polyglot(b.pos(), rook->move)), 0);
}

// Move words as they appear in real game files, each read in a position
// where it is legal.
TEST(BookMake, MoveWordsWithMarks) {
  struct Case {
    const char* fen;
    const char* word;
    const char* expected;  // coordinates, or "" when it must not read
  };
  const char* after_e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -";
  const Case cases[] = {
      {START_FEN, "e4!", "e2e4"},
      {START_FEN, "Nf3?!", "g1f3"},
      {START_FEN, "e4!?", "e2e4"},
      {START_FEN, "Nc3??", "b1c3"},
      {START_FEN, "1.e4", "e2e4"},
      {START_FEN, "12.d4!", "d2d4"},
      {after_e4, "1...c5", "c7c5"},
      {after_e4, "e5+", "e7e5"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - -", "Ra8#", "a1a8"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - -", "Ra8+", "a1a8"},
      {"r1bqkbnr/pppp1ppp/2n5/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq -", "Qxf7#", "h5f7"},
      {"5k2/8/8/8/8/8/8/4K2R w K -", "O-O+", "e1g1"},
      {"5k2/8/8/8/8/8/8/4K2R w K -", "0-0", "e1g1"},
      {"r3k3/8/8/8/8/8/8/4K3 b q -", "O-O-O", "e8c8"},
      {"3k4/4P3/8/8/8/8/8/4K3 w - -", "e8=Q+", "e7e8q"},
      {"3k4/4P3/8/8/8/8/8/4K3 w - -", "e8N!", "e7e8n"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "exd6", "e5d6"},
      {"4k3/8/8/8/8/8/4K3/R6R w - -", "Rad1", "a1d1"},
      {"4k3/8/8/8/8/8/4K3/R6R w - -", "Rhxd1", ""},  // no capture there
      {"4k3/8/8/8/8/8/4K3/R6R w - -", "Rd1", ""},    // ambiguous
      {"4k3/8/8/N7/8/8/8/N3K3 w - -", "N1b3", "a1b3"},
      {"4k3/8/8/N7/8/8/8/N3K3 w - -", "N5b3+", "a5b3"},
      {START_FEN, "Ke2", ""},
      {START_FEN, "e5", ""},
      {START_FEN, "Pe4", ""},
      {START_FEN, "0-1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    TestBoard b(c.fen);
    Move m = MOVE_NONE;
    bool ok = false;
    output_lines([&] { ok = read_pgn_move(b.pos(), c.word, &m); });
    if (c.expected[0]) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(m, b.find(c.expected));
    } else {
      EXPECT_FALSE(ok);
    }
  }
}

// The quick reading of plain SAN agrees with parse_move on every legal move
// of positions from real games, written in each SAN form with and without
// marks.
TEST(BookMake, MoveWordsReadAsParseMoveReadsThem) {
  std::string text = sample_games();
  TestBoard b;
  options.uci_mode = 0;
  int compared = 0, game_no = 0;
  size_t pos = 0;
  while ((pos = text.find("[Result ", pos)) != std::string::npos) {
    size_t start = text.find("\n\n", pos) + 2;
    size_t end = text.find("\n\n", start);
    pos = end;
    if (++game_no % 10) continue;
    std::string moves = text.substr(start, end - start);
    b.set(START_FEN);
    std::stringstream words(moves);
    int plies = 0;
    for (std::string w; words >> w && plies < 80;) {
      if (w.find('{') != std::string::npos) break;
      if (w.back() == '.') continue;
      Move played;
      if (!read_pgn_move(b.pos(), w.c_str(), &played)) break;
      for (Move m : b.legal_moves()) {
        char forms[4][16];
        move_to_san(b.pos(), m, forms[0], forms[1], forms[2], forms[3]);
        std::string no_capture_mark = forms[1];
        if (size_t x = no_capture_mark.find('x'); x != std::string::npos) no_capture_mark.erase(x, 1);
        for (int f = 1; f < 6; ++f) {
          {
            // The three SAN forms, the plain one with a mark, and one that
            // leaves out the capture mark (which must not read).
            std::string word = f < 4 ? std::string(forms[f]) : f == 4 ? std::string(forms[1]) + "?!" : no_capture_mark;
            if (word.empty()) continue;
            std::vector<char> a(word.begin(), word.end()), c(word.begin(), word.end());
            a.push_back(0);
            c.push_back(0);
            Move quick = MOVE_NONE, reference = MOVE_NONE;
            bool ok_quick = false, ok_reference = false;
            output_lines([&] {
              ok_quick = read_pgn_move(b.pos(), a.data(), &quick);
              ok_reference = parse_move(b.pos(), c.data(), &reference) == 1;
            });
            EXPECT_EQ(ok_quick, ok_reference) << word;
            if (ok_reference) {
              EXPECT_EQ(quick, reference) << word;
            }
            compared++;
          }
        }
      }
      make_move(b.pos(), played);
      plies++;
    }
  }
  options.uci_mode = 1;
  EXPECT_GT(compared, 5000);
}

// Weights from hand-made counts: the inclusion rule, the scaling to 60000,
// best first, sorted keys, negative scores.
TEST(BookMake, InclusionAndWeights) {
  struct Node {
    uint64_t key;
    uint16_t move;
    uint32_t won, lost, drawn;
  };
  struct Written {
    uint64_t key;
    uint16_t move;
    uint16_t weight;
  };
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    std::vector<Written> written;
  };
  const Case cases[] = {
      {"3 wins and 2 losses are not enough; 5 wins give 20", {{7, 1, 3, 2, 0}, {7, 2, 5, 0, 0}}, {{7, 2, 20}}},
      {"4 draws are not enough; 5 draws give 5", {{7, 1, 0, 0, 4}, {7, 2, 0, 0, 5}}, {{7, 2, 5}}},
      {"wins and draws must beat the losses", {{7, 1, 4, 6, 1}, {7, 2, 6, 5, 0}}, {{7, 2, 14}}},
      {"best score 120000 halves every weight",
       {{9, 1, 10000, 0, 0}, {9, 2, 30000, 0, 0}, {9, 3, 5, 0, 1}},
       {{9, 2, 60000}, {9, 1, 20000}, {9, 3, 10}}},
      {"best score 60000 is kept", {{9, 1, 15000, 0, 0}, {9, 2, 5, 0, 0}}, {{9, 1, 60000}, {9, 2, 20}}},
      // 0 won, 10 drawn, 9 lost: included with score -8, weight 0; the others
      // keep their weights.
      {"a negative score gives weight 0 and leaves the others alone",
       {{5, 1, 0, 9, 10}, {5, 2, 5, 0, 0}, {5, 3, 20, 0, 0}},
       {{5, 3, 80}, {5, 2, 20}, {5, 1, 0}}},
      {"only negative scores", {{5, 1, 0, 9, 10}}, {{5, 1, 0}}},
      {"keys sorted, unsigned",
       {{0xFFFFFFFFFFFFFFF0ULL, 1, 5, 0, 0}, {3, 1, 5, 0, 0}, {0x8000000000000000ULL, 1, 6, 0, 0}, {3, 2, 7, 0, 0}},
       {{3, 2, 28}, {3, 1, 20}, {0x8000000000000000ULL, 1, 24}, {0xFFFFFFFFFFFFFFF0ULL, 1, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    BookCounts counts;
    book_counts_init(counts);
    // The writer reads only the node array.
    counts.nodes = static_cast<BookNode*>(std::malloc(c.nodes.size() * sizeof(BookNode)));
    counts.node_capacity = counts.node_count = static_cast<int64_t>(c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i)
      counts.nodes[i] = BookNode{c.nodes[i].key, c.nodes[i].won, c.nodes[i].lost, c.nodes[i].drawn, c.nodes[i].move};
    std::string path = dir.file("w.bin");
    EXPECT_EQ(write_book_file(counts, path.c_str()), static_cast<int64_t>(c.written.size()));
    auto got = read_book(path);
    ASSERT_EQ(got.size(), c.written.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, c.written[i].key) << i;
      EXPECT_EQ(got[i].move, c.written[i].move) << i;
      EXPECT_EQ(got[i].weight, c.written[i].weight) << i;
      EXPECT_EQ(got[i].learn, 0u);
    }
    EXPECT_FALSE(fs::exists(path + ".part"));
    book_counts_free(counts);
  }
}

// The mode on the sample games: the summary, a sorted file that the probe
// reads back, and the first moves it holds.
TEST(BookMake, SampleGamesBook) {
  ScratchDir dir;
  TestBoard board;
  std::string out = dir.file("sample.bin");
  auto lines = output_lines([&] { make_book(board.t(), ORVEX_TEST_DATA "/sample_games.pgn", out.c_str()); });
  std::string all;
  for (auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find(" Creating file " + out + " from games in " ORVEX_TEST_DATA "/sample_games.pgn"),
            std::string::npos)
      << all;
  // 1346 position-and-move pairs: the count polyglot make-book also finds
  // in these games within 36 half-moves.
  EXPECT_NE(all.find("ngames= 40, nmoves= 1346\nbook contains 3 moves\ndone\n\n"), std::string::npos) << all;
  auto book = read_book(out);
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(fs::file_size(out), 3u * BOOK_RECORD_BYTES);
  for (size_t i = 1; i < book.size(); ++i) {
    EXPECT_LE(book[i - 1].key, book[i].key);
    if (book[i - 1].key == book[i].key) {
      EXPECT_GE(book[i - 1].weight, book[i].weight);
    }
  }
  EXPECT_TRUE(std::any_of(book.begin(), book.end(), [](const BookEntry& e) { return e.key == 0x463B96181691FC9CULL; }));
  // The reader left the board at the last game; the start position's book
  // moves are the two first moves most games played.
  board.set(START_FEN);
  Move m = MOVE_NONE;
  output_lines([&] { m = book_probe(board.pos(), out.c_str()); });
  EXPECT_TRUE(m == board.find("e2e4") || m == board.find("d2d4"));
}

// Failures leave an existing book alone and never leave a partial file.
TEST(BookMake, FailuresWriteNothing) {
  ScratchDir dir;
  TestBoard board;
  const std::string old_book = "an older book";
  std::string pgn = dir.file("games.pgn");
  write_file(pgn, sample_games());
  std::string out = dir.file("book.bin");

  // Memory for only a few nodes.
  write_file(out, old_book);
  auto lines = output_lines([&] { make_book(board.t(), pgn.c_str(), out.c_str(), 4096); });
  EXPECT_EQ(read_file(out), old_book);
  EXPECT_FALSE(fs::exists(out + ".part"));
  bool told = false;
  for (auto& l : lines) told |= l.find("not enough memory") != std::string::npos;
  EXPECT_TRUE(told);

  // The games file named as the book.
  std::string before = read_file(pgn);
  output_lines([&] { make_book(board.t(), pgn.c_str(), pgn.c_str()); });
  EXPECT_EQ(read_file(pgn), before);

  // No games file, or a folder: said, and nothing written.
  for (std::string missing : {dir.file("none.pgn"), dir.path.string()}) {
    bool ok = true;
    lines = output_lines([&] { ok = make_book(board.t(), missing.c_str(), out.c_str()); });
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 1u) << missing;
    EXPECT_EQ(lines[0].rfind("can't open " + missing + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(read_file(out), old_book);
  }

  // A book that cannot be created.
  std::string nowhere = dir.file("no/such/folder/book.bin");
  bool ok = true;
  lines = output_lines([&] { ok = make_book(board.t(), pgn.c_str(), nowhere.c_str()); });
  EXPECT_FALSE(ok);
  told = false;
  for (auto& l : lines) told |= l == "can't write " + nowhere + ": No such file or directory";
  EXPECT_TRUE(told);

  // An empty games file gives an empty, valid book.
  std::string empty = dir.file("empty.pgn");
  write_file(empty, "");
  output_lines([&] { make_book(board.t(), empty.c_str(), out.c_str()); });
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);
}

// Many games of the same opening: weights keep growing with the counts and
// are scaled once the best passes 60000.
TEST(BookMake, LargeCountsScale) {
  Counted n(repeat(game("1-0", "1. e4 e5 2. Nf3 1-0"), 20000) + repeat(game("1-0", "1. d4 d5 1-0"), 5000));
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.counts.games, 25000);
  ScratchDir dir;
  std::string path = dir.file("big.bin");
  ASSERT_GT(write_book_file(n.counts, path.c_str()), 0);
  auto book = read_book(path);
  // The start position: e4 scores 80000 (scaled to 60000), d4 20000 (15000).
  std::vector<std::pair<uint16_t, uint16_t>> start;
  for (auto& e : book)
    if (e.key == 0x463B96181691FC9CULL) start.push_back({e.move, e.weight});
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0], std::make_pair(book_move("e2e4"), uint16_t{60000}));
  EXPECT_EQ(start[1], std::make_pair(book_move("d2d4"), uint16_t{15000}));
}
