// FEN setup (placement, side, castling incl. Chess960, en passant),
// FEN output with counters, the board diagram, and hostile FEN text.

#include "board/attacks.h"
#include "board_test_util.h"

namespace {

Bitboard squares(std::initializer_list<const char*> names) {
  Bitboard b = 0;
  for (const char* n : names) b |= square_bit(sq(n));
  return b;
}

// Every placement field agrees with the board array.
void expect_consistent(const Position& p) {
  Bitboard all[2] = {0, 0};
  int32_t counts[2] = {0, 0};
  int phase[2] = {0, 0};
  for (int s = 0; s < 64; s++) {
    int code = p.board[s];
    if (!code) continue;
    int c = piece_colour(code), t = piece_type(code);
    ASSERT_TRUE(t >= 1 && t <= 6) << s;
    EXPECT_TRUE(p.pieces[c][t] & square_bit(s)) << s;
    all[c] |= square_bit(s);
    counts[c] += count_unit[t];
    phase[c] += phase_unit[t];
  }
  EXPECT_EQ(p.board[64], 0);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ(p.pieces[c][0], all[c]);
    Bitboard u = 0;
    for (int t = 1; t <= 6; t++) u |= p.pieces[c][t];
    EXPECT_EQ(u, all[c]);
    EXPECT_EQ(p.pieces[c][7], 0u);
    EXPECT_EQ(p.piece_counts[c], counts[c]);
    EXPECT_EQ(p.phase_material[c], phase[c]);
    EXPECT_TRUE(p.king_square[c] == 64 || p.board[p.king_square[c]] == make_piece(c, KING));
  }
  EXPECT_TRUE(p.ep_square == 64 || (p.ep_square >= 16 && p.ep_square < 24) || (p.ep_square >= 40 && p.ep_square < 48));
  EXPECT_LE(p.side, 1);
  Position copy = p;
  compute_keys(copy);
  EXPECT_EQ(copy.key, p.key);
  EXPECT_EQ(copy.pawn_key, p.pawn_key);
}

TEST(BoardFen, BasicFields) {
  TestBoard b("8/8/8/8/8/8/8/K6k b - -");
  EXPECT_EQ(b.pos().castle_rights, 0);
  EXPECT_EQ(b.pos().ep_square, 64);
  EXPECT_EQ(b.pos().side, BLACK);
  EXPECT_EQ(b.pos().king_square[WHITE], sq("a1"));
  EXPECT_EQ(b.pos().king_square[BLACK], sq("h1"));
  EXPECT_EQ(b.t().history_count, 0);
  EXPECT_EQ(b.t().ply, 1);
  EXPECT_EQ(b.t().last_move, 0);
  EXPECT_EQ(b.t().game_history[0].move, 0);
  expect_consistent(b.pos());

  // The side field is optional: a missing one keeps the previous side.
  b.set("4k3/8/8/8/8/8/8/4K3");
  EXPECT_EQ(b.pos().side, BLACK);
  b.set("4k3/8/8/8/8/8/8/4K3 w");
  EXPECT_EQ(b.pos().side, WHITE);
  b.set("4k3/8/8/8/8/8/8/4K3 x");
  EXPECT_EQ(b.pos().side, WHITE);
}

struct CastlingCase {
  const char* fen;
  int rights;
  int rook[4];  // castle_rook per index, 64 = none
  Bitboard path[4];
};

TEST(BoardFen, CastlingSetup) {
  const CastlingCase cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", 15, {sq("h1"), sq("a1"), sq("h8"), sq("a8")},
       {squares({"f1", "g1"}), squares({"b1", "c1", "d1"}), squares({"f8", "g8"}), squares({"b8", "c8", "d8"})}},
      // Chess960: king b1 between rooks a1 and c1, by letters and by files.
      {"4k3/8/8/8/8/8/8/RKR5 w KQ -", 3, {sq("c1"), sq("a1"), 64, 64},
       {squares({"d1", "e1", "f1", "g1"}), squares({"c1", "d1"}), 0, 0}},
      {"4k3/8/8/8/8/8/8/RKR5 w CA -", 3, {sq("c1"), sq("a1"), 64, 64},
       {squares({"d1", "e1", "f1", "g1"}), squares({"c1", "d1"}), 0, 0}},
      // King on g1 with the rook on h1: the king stays, only f1 must be free.
      {"6k1/8/8/8/8/8/8/6KR w K -", 1, {sq("h1"), 64, 64, 64}, {squares({"f1"}), 0, 0, 0}},
      // Two rooks right of the king: that right is dropped.
      {"4k3/8/8/8/8/8/8/4KRR1 w K -", 0, {64, 64, 64, 64}, {0, 0, 0, 0}},
      // Kings off their home ranks get nothing.
      {"r6r/4k3/8/8/8/8/4K3/R6R w KQkq -", 0, {64, 64, 64, 64}, {0, 0, 0, 0}},
      // A right without its rook is dropped; "-" and other characters are ignored.
      {"r3k3/8/8/8/8/8/8/4K2R w KQkq- -", 1 | 8, {sq("h1"), 64, 64, sq("a8")},
       {squares({"f1", "g1"}), 0, 0, squares({"b8", "c8", "d8"})}},
      // Black file letters decide by the black king's file.
      {"1r2k1r1/8/8/8/8/8/8/4K3 b gb -", 4 | 8, {64, 64, sq("g8"), sq("b8")},
       {0, 0, squares({"f8"}), squares({"c8", "d8"})}},
  };
  for (const CastlingCase& c : cases) {
    SCOPED_TRACE(c.fen);
    TestBoard b(c.fen);
    EXPECT_EQ(b.pos().castle_rights, c.rights);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(b.pos().castle_rook[i], c.rook[i]) << i;
      EXPECT_EQ(b.pos().castle_path[i], c.path[i]) << i;
      if (c.rook[i] != 64)
        EXPECT_EQ(b.pos().castle_pieces[i], square_bit(c.rook[i]) | square_bit(b.pos().king_square[i / 2]));
      else
        EXPECT_EQ(b.pos().castle_pieces[i], 0u);
    }
  }
}

TEST(BoardFen, EnPassantField) {
  struct Case {
    const char* fen;
    int ep;
  } cases[] = {
      {"4k3/8/8/8/4Pp2/8/8/4K3 b - e3", sq("e3")},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", sq("d6")},
      // The term is kept even when no pawn can take.
      {"4k3/8/8/8/P7/8/8/4K3 b - a3", sq("a3")},
      // Malformed or impossible fields leave it unset.
      {"4k3/8/8/8/4P3/8/8/4K3 b - e", 64},
      {"4k3/8/8/8/4P3/8/8/4K3 b - e9", 64},
      {"4k3/8/8/8/4P3/8/8/4K3 b - z3", 64},
      {"4k3/8/8/8/4P3/8/8/4K3 b - e3e", 64},
      {"4k3/8/8/8/4P3/8/8/4K3 w - e3", 64},   // wrong side to move
      {"4k3/8/8/8/8/8/8/4K3 b - e3", 64},     // no pawn made the step
      {"4k3/8/8/8/4P3/4N3/8/4K3 b - e3", 64}, // square occupied
      {"4k3/8/8/8/4P3/8/8/4K3 b - -", 64},
      {"4k3/8/8/8/4P3/8/8/4K3 b -", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    TestBoard b(c.fen);
    EXPECT_EQ(b.pos().ep_square, c.ep);
    expect_consistent(b.pos());
  }
}

TEST(BoardFen, OutputAndCounters) {
  // The clock and the move number are read and move on with the game;
  // castling is no zeroing move.
  TestBoard b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 12 40");
  EXPECT_EQ(b.pos().rule50, 12);
  EXPECT_EQ(b.fen(true), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 12 40");
  ASSERT_TRUE(b.play("e2e4 e7e5 g1f3"));
  EXPECT_EQ(b.fen(true), "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 41");
  ASSERT_TRUE(b.play("b8c6 f1b5 g8f6 e1g1"));
  EXPECT_EQ(b.fen(true), "r1bqkb1r/pppp1ppp/2n2n2/1B2p3/4P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 43");
  ASSERT_TRUE(b.play("a7a5"));
  EXPECT_EQ(b.fen(), "r1bqkb1r/1ppp1ppp/2n2n2/pB2p3/4P3/5N2/PPPP1PPP/RNBQ1RK1 w kq a6");
  EXPECT_EQ(b.fen(true), "r1bqkb1r/1ppp1ppp/2n2n2/pB2p3/4P3/5N2/PPPP1PPP/RNBQ1RK1 w kq a6 0 44");
  // Chess960 rights come out in the KQkq letters.
  TestBoard c("4k3/8/8/8/8/8/8/RKR5 w CA -");
  EXPECT_EQ(c.fen(), "4k3/8/8/8/8/8/8/RKR5 w KQ -");
}

// The fifth and sixth fields: missing or malformed ones read as 0 and 1, a
// clock beyond any draw claim is kept at 150, and a set-up with Black to
// move counts its first move under its own number.
TEST(BoardFen, ClockAndMoveNumberFields) {
  struct Case {
    const char* tail;  // after "4k3/8/8/8/8/8/8/R3K3 "
    const char* moves;
    const char* counters;
  } cases[] = {
      {"w - -", "", "0 1"},
      {"w - - 99 120", "", "99 120"},
      {"w - - 99", "", "99 1"},
      {"w - - 7 x", "", "7 1"},
      {"w - - x 30", "", "0 1"},
      {"w - - -3 30", "", "0 1"},
      {"w - - 12 0", "", "12 1"},
      {"w - - 400 30", "", "150 30"},
      {"w - - 99999999999999999999 9999999999", "", "150 9999"},
      {"w - - bm Ra8+; id \"x\";", "", "0 1"},  // an EPD line
      {"b - - 3 17", "e8d7", "4 18"},
      {"b - - 3 17", "e8d7 a1a7 d7c6", "6 19"},
      {"w - - 3 17", "a1a7", "4 17"},
  };
  for (const Case& c : cases) {
    std::string fen = std::string("4k3/8/8/8/8/8/8/R3K3 ") + c.tail;
    SCOPED_TRACE(fen);
    TestBoard b(fen.c_str());
    if (c.moves[0]) {
      ASSERT_TRUE(b.play(c.moves));
    }
    std::string out = b.fen(true);
    EXPECT_EQ(out.substr(out.rfind(' ', out.rfind(' ') - 1) + 1), c.counters);
  }
}

// The four FEN fields of every reference position come back unchanged.
TEST(BoardFen, RoundTrip) {
  const char* fens[] = {
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
      "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ -",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -",
      "8/8/8/2k5/2pP4/8/B7/4K3 b - d3",
      "r3k3/8/8/8/8/8/8/4K2R b Kq -",
  };
  for (const char* f : fens) {
    TestBoard b(f);
    EXPECT_EQ(b.fen(), f);
    expect_consistent(b.pos());
  }
}

TEST(BoardFen, BoardDiagram) {
  TestBoard b;
  ASSERT_TRUE(b.play("e2e4"));
  testing::internal::CaptureStdout();
  print_board(b.pos());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\n"
            "8  r n b q k b n r\n"
            "7  p p p p p p p p\n"
            "6  - + - + - + - +\n"
            "5  + - + - + - + -\n"
            "4  - + - + P + - +\n"
            "3  + - + - + - + -\n"
            "2  P P P P - P P P\n"
            "1  R N B Q K B N R\n"
            "   a b c d e f g h\n"
            "black\n\n");
}

// Text that is not a FEN never writes outside the record and always leaves
// a consistent position: extra files and ranks are ignored, unknown
// characters skipped, missing fields defaulted.
TEST(BoardFen, HostileText) {
  const char* inputs[] = {
      "",
      " ",
      "/",
      "////////////////////",
      "8/8/8/8/8/8/8/8/8/8/KQkq w",
      "RNBQKBNRRRRRRRRRRRRRRRRRRRRRR/pppppppppppppppp w KQkq",
      "99999999/KKKKKKKKKKKK/kkkkkkkk w",
      "k7/8/8/8/8/8/8/7K9999999999999999999999999999999999999999 b",
      "xyz!@#$%^&*() w KQkq e3 garbage",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqKQkqKQkqABCDEFGHabcdefgh e3",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR     w      KQkq     -     0     1",
      "4k3/8/8/8/8/8/8/4K3 w - h9",
      "PPPPPPPP/PPPPPPPP/8/8/8/8/pppppppp/pppppppp w - a1",
      "8/8/8/8/8/8/8/8 w KQkq -",
  };
  struct Guarded {
    char before[64];
    Position pos;
    char after[64];
  };
  auto* thread = new BoardThread{};
  auto* g = new Guarded;
  ensure_board_tables();
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    std::memset(g->before, 0x5A, sizeof g->before);
    std::memset(g->after, 0xA5, sizeof g->after);
    g->pos.owner = thread;
    set_fen(g->pos, text);
    for (char ch : g->before) ASSERT_EQ(ch, 0x5A);
    for (char ch : g->after) ASSERT_EQ(static_cast<unsigned char>(ch), 0xA5);
    expect_consistent(g->pos);
    char out[128];
    position_to_fen(g->pos, out, true);
    EXPECT_LT(std::strlen(out), 100u);
  }
  // Long rank overflows are cut at the eighth file.
  thread->position.owner = thread;
  set_fen(thread->position, "RNBQKBNRRRRR/8/8/8/8/8/8/k7 w - -");
  EXPECT_EQ(thread->position.board[sq("h8")], ROOK);
  EXPECT_EQ(popcount(thread->position.pieces[WHITE][ROOK]), 2);
  // A second king of a colour is left off.
  set_fen(thread->position, "K7/8/8/8/8/8/8/k6K w - -");
  EXPECT_EQ(thread->position.king_square[WHITE], sq("a8"));
  EXPECT_EQ(thread->position.board[sq("h1")], 0);
  delete g;
  delete thread;
}

}  // namespace
