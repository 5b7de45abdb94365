// Generation order, the check-restricted generators, and the validity test
// for moves from the transposition table.

#include <set>

#include "board/attacks.h"
#include "board_test_util.h"

namespace {

std::vector<std::string> texts(const Position& pos, const MoveEntry* begin, const MoveEntry* end) {
  std::vector<std::string> out;
  for (const MoveEntry* e = begin; e != end; e++) out.push_back(coord_text(pos, e->move));
  return out;
}

using Texts = std::vector<std::string>;

TEST(BoardMovegen, StartPositionOrder) {
  TestBoard b;
  std::vector<MoveEntry> all = b.all_moves();
  EXPECT_EQ(texts(b.pos(), all.data(), all.data() + all.size()),
            (Texts{"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4", "c2c4",
                   "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"}));
  for (const MoveEntry& e : all) {
    EXPECT_EQ(e.piece, b.pos().board[move_from(e.move)]);
    EXPECT_EQ(e.captured, 0);
  }
  // gen_all places the list at the ply's start and the next plies behind it.
  PlyState* ps = b.t().ply_stack;
  EXPECT_EQ(ps[1].list_start, &b.t().move_storage[1]);
  EXPECT_EQ(ps[1].list_cursor, ps[1].list_start);
  EXPECT_EQ(ps[1].list_start[20].move, MOVE_END);
  EXPECT_EQ(ps[2].list_start, ps[1].list_start + 21);
  EXPECT_EQ(ps[3].list_start, ps[1].list_start + 22);
}

TEST(BoardMovegen, PromotionOrder) {
  TestBoard b("3r1b2/4P3/8/8/8/8/8/k3K3 w - -");
  MoveEntry list[64];
  MoveEntry* end = gen_promotions(b.pos(), WHITE, list, true);
  options.uci_mode = 1;
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"e7e8q", "e7e8n", "e7e8b", "e7e8r", "e7d8q", "e7d8n", "e7d8b",
                                               "e7d8r", "e7f8q", "e7f8n", "e7f8b", "e7f8r"}));
  EXPECT_EQ(list[0].captured, 0);
  EXPECT_EQ(list[4].captured, make_piece(BLACK, ROOK));
  EXPECT_EQ(list[8].captured, make_piece(BLACK, BISHOP));
  end = gen_promotions(b.pos(), WHITE, list, false);
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"e7e8q", "e7d8q", "e7f8q"}));
  // Black promotes toward the first rank; a blocked pawn only captures.
  b.set("4k3/8/8/8/8/8/1p6/RN2K3 b - -");
  end = gen_promotions(b.pos(), BLACK, list, false);
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"b2a1q"}));
}

TEST(BoardMovegen, CapturesAndPushes) {
  // Pawn captures toward the a-file first (by target, en passant among them
  // with captured 0), then toward the h-file; then knights, rooks, the king.
  TestBoard b("4k3/r7/8/2ppPp2/1P1P4/5b2/3n4/R3K1N1 w - d6");
  MoveEntry list[64];
  MoveEntry* end = gen_captures(b.pos(), WHITE, list, 64);
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"d4c5", "e5d6", "b4c5", "g1f3", "a1a7", "e1d2"}));
  EXPECT_EQ(list[1].captured, 0);
  EXPECT_EQ(list[0].captured, make_piece(BLACK, PAWN));

  b.set("4k3/8/P1P5/8/8/3p4/8/4K3 w - -");
  end = gen_seventh_pushes(b.pos(), WHITE, list);
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"a6a7", "c6c7"}));
  end = gen_seventh_pushes(b.pos(), BLACK, list);
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"d3d2"}));
}

TEST(BoardMovegen, QuietOrder) {
  TestBoard b("r3k2r/8/8/8/8/8/6P1/4K2R w K -");
  MoveEntry list[64];
  MoveEntry* end = gen_quiets(b.pos(), WHITE, list, 64);
  EXPECT_EQ(texts(b.pos(), list, end),
            (Texts{"g2g3", "g2g4", "h1f1", "h1g1", "h1h2", "h1h3", "h1h4", "h1h5", "h1h6", "h1h7", "e1d1", "e1f1",
                   "e1d2", "e1e2", "e1f2", "e1g1"}));
  EXPECT_EQ(move_flags(end[-1].move), FLAG_CASTLE_KING);
  // Castling is generated in check and through attacked squares; only the
  // legality test refuses it.
  b.set("4k3/4r3/8/8/8/8/8/R3K2R w KQ -");
  end = gen_quiets(b.pos(), WHITE, list, 64);
  EXPECT_EQ(coord_text(b.pos(), end[-2].move), "e1g1");
  EXPECT_EQ(coord_text(b.pos(), end[-1].move), "e1c1");
  EXPECT_FALSE(is_legal(b.pos(), WHITE, end[-1].move));
}

TEST(BoardMovegen, CheckEvasionTargets) {
  // Knight check: captures of the knight and king captures; quiets are
  // king steps only.
  TestBoard b("4k3/8/8/8/8/3n4/2B1P3/3bK3 w - -");
  MoveEntry list[64];
  MoveEntry* end = gen_captures(b.pos(), WHITE, list, sq("d3"));
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"e2d3", "c2d3", "e1d1"}));
  end = gen_quiets(b.pos(), WHITE, list, sq("d3"));
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"e1f1", "e1d2", "e1f2"}));
  // Rook check along the file: interpositions and every king step.
  b.set("4k3/4r3/8/8/8/2N5/8/4K1B1 w - -");
  end = gen_quiets(b.pos(), WHITE, list, sq("e7"));
  EXPECT_EQ(texts(b.pos(), list, end), (Texts{"c3e2", "c3e4", "g1e3", "e1d1", "e1f1", "e1d2", "e1e2", "e1f2"}));
}

TEST(BoardMovegen, HashMoveValidity) {
  struct Case {
    const char* fen;
    Move move;
    bool valid;
  } cases[] = {
      {START_FEN, 0, true},
      {START_FEN, make_move_code(sq("g1"), sq("f3")), true},
      {START_FEN, make_move_code(sq("e2"), sq("e4")), true},
      {START_FEN, make_move_code(sq("e2"), sq("e2")), false},              // from = to
      {START_FEN, make_move_code(sq("e3"), sq("e4")), false},              // empty from-square
      {START_FEN, make_move_code(sq("e7"), sq("e5")), false},              // not the side to move
      {START_FEN, make_move_code(sq("d1"), sq("d2")), false},              // own piece on the target
      {START_FEN, make_move_code(sq("f1"), sq("c4")), false},              // bishop path blocked
      {START_FEN, make_move_code(sq("g1"), sq("f3"), FLAG_QUEEN), false},  // flag on a knight
      {START_FEN, make_move_code(sq("g1"), sq("g3")), false},              // not a knight jump
      {START_FEN, make_move_code(sq("e2"), sq("d3")), false},              // pawn diagonal without capture
      {"4k3/8/8/8/8/4n3/4P3/4K3 w - -", make_move_code(sq("e2"), sq("e4")), false},  // double step blocked
      {"4k3/4P3/8/8/8/8/8/4K3 w - -", make_move_code(sq("e7"), sq("e8")), false},     // last rank without flag
      {"3k4/4P3/8/8/8/8/8/4K3 w - -", make_move_code(sq("e7"), sq("e8"), FLAG_KNIGHT), true},
      {"4k3/8/8/8/8/8/4P3/4K3 w - -", make_move_code(sq("e2"), sq("e3"), FLAG_QUEEN), false},  // flag off the last rank
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", make_move_code(sq("e5"), sq("d6")), true},    // en passant
      {"4k3/8/8/3pP3/8/8/8/4K3 w - -", make_move_code(sq("e5"), sq("d6")), false},
      {"4k3/8/8/8/8/8/8/4K2R w K -", make_move_code(sq("e1"), sq("g1"), FLAG_CASTLE_KING), true},
      {"4k3/8/8/8/8/8/8/4KN1R w K -", make_move_code(sq("e1"), sq("g1"), FLAG_CASTLE_KING), false},  // path occupied
      {"4k3/8/8/8/8/8/8/4K2R w - -", make_move_code(sq("e1"), sq("g1"), FLAG_CASTLE_KING), false},   // no right
      {"4k3/8/8/8/8/8/8/4K2R w - -", make_move_code(sq("e1"), sq("f1"), FLAG_CASTLE_KING), false},   // adjacent, no right
      {"4k3/8/8/8/8/8/8/4K2R w K -", make_move_code(sq("e1"), sq("f2"), FLAG_CASTLE_KING), false},
      // Chess960: the king's target is its own square, or the castling rook's.
      {"6k1/8/8/8/8/8/8/6KR w K -", make_move_code(sq("g1"), sq("g1"), FLAG_CASTLE_KING), true},
      {"1r2k1r1/8/8/8/8/8/8/4K3 b gb -", make_move_code(sq("e8"), sq("g8"), FLAG_CASTLE_KING), true},
      {"4k3/8/8/8/8/4r3/4B3/4K3 w - -", make_move_code(sq("e2"), sq("d3")), false},   // pinned: illegal
      {"8/8/8/8/8/3k4/8/3K4 w - -", make_move_code(sq("d1"), sq("d2")), false},        // into check
      {"8/8/8/8/8/8/3k4/3QK3 w - -", make_move_code(sq("d1"), sq("d2")), false},       // takes the king
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " move " + std::to_string(c.move));
    TestBoard b(c.fen);
    EXPECT_EQ(is_valid_hash_move(b.pos(), c.move), c.valid);
  }
}

// Over all 65536 move codes: a code is accepted exactly when it is a
// generated legal move (castling codes whose target is not the king's
// generated target square are left out: any home-rank square is read as
// that castling).
TEST(BoardMovegen, HashMoveValidityMatchesGeneration) {
  const char* fens[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
      "8/8/8/2k5/2pP4/8/B7/4K3 b - d3",
      "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq -",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - -",
      "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf -",
      "1r2k1r1/8/8/8/8/8/8/R3KR2 w AFgb -",
      "1r2k1r1/8/8/8/8/8/8/R3KR2 b AFgb -",
      "1r2k1r1/8/8/8/8/8/8/4K3 b gb -",
      "6k1/8/8/8/8/8/8/6KR w K -",
  };
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    TestBoard b(fen);
    std::set<Move> legal;
    for (Move m : b.legal_moves()) legal.insert(m);
    for (int code = 1; code < 65536; code++) {
      Move m = static_cast<Move>(code);
      int from = move_from(m);
      bool castle = move_flags(m) && piece_type(b.pos().board[from]) == KING;
      if (castle && move_to(m) != (from & 56) + (move_flags(m) == FLAG_CASTLE_KING ? 6 : 2)) continue;
      ASSERT_EQ(is_valid_hash_move(b.pos(), m), legal.count(m) == 1) << "move " << code;
    }
  }
}

}  // namespace
