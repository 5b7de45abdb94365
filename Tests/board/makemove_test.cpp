// Make and unmake (incl. null moves), legality and the draw test.

#include <fstream>
#include <random>

#include "board/attacks.h"
#include "board_test_util.h"

namespace {

std::vector<std::string> reference_fens() {
  std::vector<std::string> fens;
  for (const char* name : {"perft.epd", "perft960.epd"}) {
    std::ifstream in(std::string(ORVEX_TEST_DATA) + "/" + name);
    std::string line;
    while (std::getline(in, line))
      if (line.find(';') != std::string::npos) fens.push_back(line.substr(0, line.find(';')));
  }
  return fens;
}

void expect_keys_fresh(const Position& p) {
  Position copy = p;
  compute_keys(copy);
  ASSERT_EQ(copy.key, p.key);
  ASSERT_EQ(copy.pawn_key, p.pawn_key);
}

struct Snapshot {
  Position pos;
  std::vector<HistoryEntry> history;
  int16_t count, ply;
  Move last;
};

Snapshot take(TestBoard& b) {
  Snapshot s{b.pos(), {}, b.t().history_count, b.t().ply, b.t().last_move};
  s.history.assign(b.t().game_history, b.t().game_history + b.t().history_count);
  return s;
}

void expect_same(TestBoard& b, const Snapshot& s) {
  ASSERT_EQ(std::memcmp(&s.pos, &b.pos(), sizeof(Position)), 0);
  ASSERT_EQ(b.t().history_count, s.count);
  ASSERT_EQ(b.t().ply, s.ply);
  ASSERT_EQ(b.t().last_move, s.last);
  if (!s.history.empty()) {
    ASSERT_EQ(std::memcmp(s.history.data(), b.t().game_history, s.history.size() * sizeof(HistoryEntry)), 0);
  }
}

// Random legal games from every reference position (castling of both kinds,
// en passant, promotions, null moves). Each make is checked against a fresh
// key computation and undone and redone; at the end the whole game is taken
// back and must restore the start.
TEST(BoardMakeMove, RandomGamesRoundTrip) {
  std::mt19937 rng(12345);
  std::vector<std::string> fens = reference_fens();
  ASSERT_GT(fens.size(), 40u);
  TestBoard b;
  int made = 0, castlings = 0, en_passant = 0, promotions = 0, nulls = 0;
  for (int game = 0; game < 240; game++) {
    b.set(fens[game % fens.size()].c_str());
    Snapshot start = take(b);
    std::vector<bool> was_null;
    for (int ply = 0; ply < 160; ply++) {
      std::vector<Move> legal = b.legal_moves();
      bool checked = in_check(b.pos(), b.pos().side);
      if (!checked && rng() % 17 == 0) {
        Snapshot before = take(b);
        make_null_move(b.pos());
        expect_keys_fresh(b.pos());
        ASSERT_EQ(b.t().last_move, 0);
        unmake_null_move(b.pos());
        expect_same(b, before);
        make_null_move(b.pos());
        was_null.push_back(true);
        nulls++;
        continue;
      }
      if (legal.empty()) break;
      // Prefer the rare kinds of move so that they occur often.
      Move m = legal[rng() % legal.size()];
      for (Move cand : legal) {
        int from = move_from(cand), to = move_to(cand);
        int type = piece_type(b.pos().board[from]);
        bool special = move_flags(cand) || (type == PAWN && to == b.pos().ep_square);
        if (special && rng() % 2) m = cand;
      }
      int type = piece_type(b.pos().board[move_from(m)]);
      if (move_flags(m) && type == KING) castlings++;
      else if (move_flags(m)) promotions++;
      else if (type == PAWN && move_to(m) == b.pos().ep_square) en_passant++;

      Snapshot before = take(b);
      make_move(b.pos(), m);
      expect_keys_fresh(b.pos());
      ASSERT_EQ(b.t().history_count, before.count + 1);
      ASSERT_EQ(b.t().ply, before.ply + 1);
      ASSERT_FALSE(in_check(b.pos(), b.pos().side ^ 1)) << "legal move left the king attacked";
      unmake_move(b.pos());
      expect_same(b, before);
      make_move(b.pos(), m);
      was_null.push_back(false);
      made++;
      if (b.pos().rule50 > 100) break;
    }
    while (!was_null.empty()) {
      if (was_null.back()) unmake_null_move(b.pos());
      else unmake_move(b.pos());
      was_null.pop_back();
    }
    expect_same(b, start);
  }
  EXPECT_GT(made, 20000);
  EXPECT_GT(castlings, 100);
  EXPECT_GT(en_passant, 15);
  EXPECT_GT(promotions, 100);
  EXPECT_GT(nulls, 500);
}

TEST(BoardMakeMove, EnPassantSquare) {
  TestBoard b;
  ASSERT_TRUE(b.play("a2a4"));  // no black pawn can take: the square is set anyway
  EXPECT_EQ(b.pos().ep_square, sq("a3"));
  expect_keys_fresh(b.pos());
  ASSERT_TRUE(b.play("g8f6"));
  EXPECT_EQ(b.pos().ep_square, 64);
  expect_keys_fresh(b.pos());

  // The capture removes the pawn behind the target; unmake puts it back.
  b.set("4k3/8/8/3pP3/8/8/8/4K3 w - d6");
  Snapshot s = take(b);
  ASSERT_TRUE(b.play("e5d6"));
  EXPECT_EQ(b.pos().board[sq("d5")], 0);
  EXPECT_EQ(b.pos().board[sq("d6")], PAWN);
  EXPECT_EQ(b.pos().pieces[BLACK][PAWN], 0u);
  EXPECT_EQ(b.t().game_history[0].captured, 0);
  EXPECT_EQ(b.pos().rule50, 0);
  unmake_move(b.pos());
  expect_same(b, s);
}

TEST(BoardMakeMove, CastlingRightsThroughTouchedSquares) {
  TestBoard b("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
  ASSERT_TRUE(b.play("h1h2"));
  EXPECT_EQ(b.pos().castle_rights, 2 | 4 | 8);
  ASSERT_TRUE(b.play("a8b8 h2h1 b8a8"));
  // The rooks are home again, the rights stay lost.
  EXPECT_EQ(b.pos().castle_rights, 2 | 4);
  expect_keys_fresh(b.pos());
  unmake_move(b.pos());
  unmake_move(b.pos());
  unmake_move(b.pos());
  EXPECT_EQ(b.pos().castle_rights, 2 | 4 | 8);
  unmake_move(b.pos());
  EXPECT_EQ(b.pos().castle_rights, 15);

  ASSERT_TRUE(b.play("a1a8"));  // capture on a8 takes black's queen-side right
  EXPECT_EQ(b.pos().castle_rights, 1 | 4);
  b.set("r3k2r/8/8/8/8/8/8/R3K2R b KQkq -");
  ASSERT_TRUE(b.play("e8d8"));  // a king move loses both
  EXPECT_EQ(b.pos().castle_rights, 3);
}

TEST(BoardMakeMove, FiftyMoveCounter) {
  TestBoard b("r3k2r/8/8/8/8/1p6/8/R3K2R w KQkq -");
  ASSERT_TRUE(b.play("a1b1"));
  EXPECT_EQ(b.pos().rule50, 1);
  ASSERT_TRUE(b.play("e8g8"));  // castling is neither a capture nor a pawn move
  EXPECT_EQ(b.pos().rule50, 2);
  ASSERT_TRUE(b.play("b1b2 f8f7"));
  EXPECT_EQ(b.pos().rule50, 4);
  ASSERT_TRUE(b.play("b2b3"));  // capture resets
  EXPECT_EQ(b.pos().rule50, 0);
  EXPECT_EQ(b.t().game_history[4].captured, PAWN);
}

TEST(BoardMakeMove, Castling) {
  // Standard king-side: king g1, rook f1, keys updated.
  TestBoard b("4k3/8/8/8/8/8/8/4K2R w K -");
  Snapshot s = take(b);
  ASSERT_TRUE(b.play("e1g1"));
  EXPECT_EQ(b.pos().board[sq("g1")], KING);
  EXPECT_EQ(b.pos().board[sq("f1")], ROOK);
  EXPECT_EQ(b.pos().king_square[WHITE], sq("g1"));
  expect_keys_fresh(b.pos());
  unmake_move(b.pos());
  expect_same(b, s);

  // Chess960: king on g1, rook on h1 — the king stays, the rook goes to f1.
  b.set("6k1/8/8/8/8/8/8/6KR w K -");
  s = take(b);
  Move m = make_move_code(sq("g1"), sq("g1"), FLAG_CASTLE_KING);
  ASSERT_TRUE(is_legal(b.pos(), WHITE, m));
  make_move(b.pos(), m);
  EXPECT_EQ(b.pos().board[sq("g1")], KING);
  EXPECT_EQ(b.pos().board[sq("f1")], ROOK);
  EXPECT_EQ(b.pos().board[sq("h1")], 0);
  EXPECT_EQ(b.pos().castle_rights, 0);
  expect_keys_fresh(b.pos());
  unmake_move(b.pos());
  expect_same(b, s);

  // Chess960: king b1, rook c1, king-side: king lands on g1, rook on f1; the
  // king-takes-rook form (to = c1) is made the same way.
  b.set("4k3/8/8/8/8/8/8/RKR5 w KQ -");
  s = take(b);
  make_move(b.pos(), make_move_code(sq("b1"), sq("c1"), FLAG_CASTLE_KING));
  EXPECT_EQ(b.pos().board[sq("g1")], KING);
  EXPECT_EQ(b.pos().board[sq("f1")], ROOK);
  EXPECT_EQ(b.pos().board[sq("c1")], 0);
  EXPECT_EQ(b.t().last_move, make_move_code(sq("b1"), sq("g1"), FLAG_CASTLE_KING));
  expect_keys_fresh(b.pos());
  unmake_move(b.pos());
  expect_same(b, s);
  // Queen-side: the king steps to c1 over the rook's old square.
  b.set("4k3/8/8/8/8/8/8/R1K4R w KQ -");
  s = take(b);
  make_move(b.pos(), make_move_code(sq("c1"), sq("c1"), FLAG_CASTLE_QUEEN));
  EXPECT_EQ(b.pos().board[sq("c1")], KING);
  EXPECT_EQ(b.pos().board[sq("d1")], ROOK);
  EXPECT_EQ(b.pos().board[sq("a1")], 0);
  unmake_move(b.pos());
  expect_same(b, s);
}

TEST(BoardMakeMove, Promotions) {
  TestBoard b("1n2k3/P7/8/8/8/8/8/4K3 w - -");
  Snapshot s = take(b);
  // No flag: a queen, and unmake gives the pawn back.
  make_move(b.pos(), make_move_code(sq("a7"), sq("a8")));
  EXPECT_EQ(b.pos().board[sq("a8")], QUEEN);
  EXPECT_EQ(b.pos().phase_material[WHITE], 10);
  EXPECT_EQ(b.t().last_move, make_move_code(sq("a7"), sq("a8"), FLAG_QUEEN));
  expect_keys_fresh(b.pos());
  unmake_move(b.pos());
  expect_same(b, s);
  const Move flags[] = {FLAG_QUEEN, FLAG_KNIGHT, FLAG_BISHOP, FLAG_ROOK};
  const int types[] = {QUEEN, KNIGHT, BISHOP, ROOK};
  for (int i = 0; i < 4; i++) {
    make_move(b.pos(), make_move_code(sq("a7"), sq("b8"), flags[i]));
    EXPECT_EQ(b.pos().board[sq("b8")], types[i]);
    EXPECT_EQ(b.pos().pieces[BLACK][KNIGHT], 0u);
    EXPECT_EQ(b.pos().piece_counts[WHITE], count_unit[types[i]]);
    expect_keys_fresh(b.pos());
    unmake_move(b.pos());
    expect_same(b, s);
  }
}

TEST(BoardMakeMove, LastMoveAndHistory) {
  TestBoard b;
  ASSERT_TRUE(b.play("e2e4 e7e5"));
  Move e5 = b.t().last_move;
  EXPECT_EQ(e5, make_move_code(sq("e7"), sq("e5")));
  make_null_move(b.pos());
  EXPECT_EQ(b.t().last_move, 0);
  EXPECT_EQ(b.t().game_history[2].move, 0);
  EXPECT_EQ(b.pos().side, BLACK);
  unmake_null_move(b.pos());
  EXPECT_EQ(b.t().last_move, e5);
  unmake_move(b.pos());
  EXPECT_EQ(b.t().last_move, make_move_code(sq("e2"), sq("e4")));
  unmake_move(b.pos());
  EXPECT_EQ(b.t().last_move, 0);

  // The null move clears the en-passant square and its key term.
  ASSERT_TRUE(b.play("e2e4"));
  make_null_move(b.pos());
  EXPECT_EQ(b.pos().ep_square, 64);
  expect_keys_fresh(b.pos());
  EXPECT_EQ(b.pos().rule50, 0);
  // The ply's list is the single null entry, and the next lists follow it.
  PlyState& ps = b.t().ply_stack[b.t().ply - 1];
  EXPECT_EQ(ps.list_cursor->move, 0);
  EXPECT_EQ(ps.list_cursor[1].move, MOVE_END);
  EXPECT_EQ(b.t().ply_stack[b.t().ply].list_start, ps.list_cursor + 2);
}

TEST(BoardMakeMove, Legality) {
  struct Case {
    const char* fen;
    const char* move;  // coordinates; castling as king to target
    bool legal;
  } cases[] = {
      // en passant that uncovers a rook on the rank after both pawns leave
      {"8/8/8/KPp4r/8/8/8/7k w - c6", "b5c6", false},
      // en passant that uncovers a bishop on the diagonal the pawn leaves
      {"8/7k/8/8/3pP3/8/8/1B2K3 b - e3", "d4e3", false},
      // en passant by a pawn of a king in check from the pushed pawn
      {"8/8/8/2k5/2pP4/8/B7/4K3 b - d3", "c4d3", true},
      // en passant that removes the checking pawn
      {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3", "e4d3", true},
      // pinned piece moves along the pin / off it
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - -", "e2e5", true},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - -", "e2d2", false},
      // king may not step along the checking line away from the slider
      {"4k3/8/8/8/8/8/8/r3K3 w - -", "e1f1", false},
      {"4k3/8/8/8/8/8/8/r3K3 w - -", "e1e2", true},
      // castling out of, through, into check; b1 attacked does not stop O-O-O
      {"4k3/8/8/8/8/8/8/R3K2R w KQ -", "e1g1", true},
      {"4k3/4r3/8/8/8/8/8/R3K2R w KQ -", "e1g1", false},
      {"4k3/5r2/8/8/8/8/8/R3K2R w KQ -", "e1g1", false},
      {"4k3/6r1/8/8/8/8/8/R3K2R w KQ -", "e1g1", false},
      {"4k3/1r6/8/8/8/8/8/R3K2R w KQ -", "e1c1", true},
      {"4k3/3r4/8/8/8/8/8/R3K2R w KQ -", "e1c1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    TestBoard b(c.fen);
    Move m = MOVE_NONE;
    for (const MoveEntry& e : b.all_moves())
      if (coord_text(b.pos(), e.move) == c.move) m = e.move;
    ASSERT_NE(m, 0) << "not generated";
    EXPECT_EQ(is_legal(b.pos(), b.pos().side, m) != 0, c.legal);
  }
  TestBoard b;
  EXPECT_EQ(is_legal(b.pos(), WHITE, MOVE_NONE), 0);
}

// Chess960: the castling rook can stand between an enemy slider and the
// king's target; after castling the slider sees the king, so it is illegal.
TEST(BoardMakeMove, Chess960CastlingIntoHiddenCheck) {
  TestBoard b("4k3/8/8/8/8/8/8/rR1K4 w Q -");
  Move m = make_move_code(sq("d1"), sq("c1"), FLAG_CASTLE_QUEEN);
  EXPECT_EQ(is_legal(b.pos(), WHITE, m), 0);
  b.set("4k3/8/8/8/8/8/8/1R1K4 w Q -");
  EXPECT_EQ(is_legal(b.pos(), WHITE, m), 1);
}

TEST(BoardMakeMove, DrawByRepetition) {
  TestBoard b;
  const char* cycle = "g1f3 g8f6 f3g1 f6g8";
  ASSERT_TRUE(b.play(cycle));
  EXPECT_EQ(is_draw(b.pos(), 0), 0);  // at the root the position must occur twice before
  ASSERT_TRUE(b.play(cycle));
  EXPECT_EQ(is_draw(b.pos(), 0), 1);

  // A position first reached inside the search needs one earlier occurrence.
  b.set(START_FEN);
  ASSERT_TRUE(b.play("e2e4 e7e5"));  // the root
  ASSERT_TRUE(b.play("g1f3 g8f6 f3g1 f6g8"));
  EXPECT_EQ(is_draw(b.pos(), 4), 0);  // only the root itself repeats
  ASSERT_TRUE(b.play("g1f3 g8f6"));
  EXPECT_EQ(is_draw(b.pos(), 6), 1);
  EXPECT_EQ(is_draw(b.pos(), 0), 0);  // seen from the root: one earlier occurrence only

  // The scan stops at a null move.
  b.set(START_FEN);
  ASSERT_TRUE(b.play(cycle));
  make_null_move(b.pos());
  make_null_move(b.pos());
  ASSERT_TRUE(b.play(cycle));
  EXPECT_EQ(is_draw(b.pos(), 0), 0);

  // Up to three reversible half-moves never count.
  b.set(START_FEN);
  ASSERT_TRUE(b.play("g1f3 g8f6 f3g1"));
  EXPECT_EQ(is_draw(b.pos(), 3), 0);
}

TEST(BoardMakeMove, DrawByFiftyMoves) {
  TestBoard b("4k3/8/8/8/8/8/8/R3K3 w - -");
  b.pos().rule50 = 101;
  EXPECT_EQ(is_draw(b.pos(), 1), 1);
  EXPECT_EQ(is_draw(b.pos(), 0), 0);  // at the root with moves to play: repetitions only
  b.pos().rule50 = 100;
  EXPECT_EQ(is_draw(b.pos(), 1), 0);
  // Stalemate at the root past the limit.
  b.set("7k/5Q2/6K1/8/8/8/8/8 b - -");
  b.pos().rule50 = 101;
  EXPECT_EQ(is_draw(b.pos(), 0), 1);
}

}  // namespace
