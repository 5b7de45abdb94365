// Coordinate and SAN output, and parsing of move text in its accepted forms.

#include <fstream>
#include <random>

#include "board_test_util.h"

namespace {

struct Modes {
  uint8_t uci, c960;
  Modes(int u, int c) : uci(options.uci_mode), c960(options.UCI_Chess960) {
    options.uci_mode = static_cast<uint8_t>(u);
    options.UCI_Chess960 = static_cast<uint8_t>(c);
  }
  ~Modes() {
    options.uci_mode = uci;
    options.UCI_Chess960 = c960;
  }
};

std::string coord(TestBoard& b, Move m) {
  char buf[16];
  move_to_coord(b.pos(), b.pos().side, m, buf);
  return buf;
}

struct San {
  std::string coord, san, file, square;
  bool operator==(const San& o) const {
    return coord == o.coord && san == o.san && file == o.file && square == o.square;
  }
};
std::ostream& operator<<(std::ostream& os, const San& s) {
  return os << "[" << s.coord << " " << s.san << " " << s.file << " " << s.square << "]";
}

San san(TestBoard& b, Move m) {
  char c[16], s[16], f[16], q[16];
  move_to_san(b.pos(), m, c, s, f, q);
  return San{c, s, f, q};
}

TEST(BoardNotation, Coordinates) {
  TestBoard b("4k3/4P3/8/8/8/8/8/4K2R w K -");
  Move castle = make_move_code(sq("e1"), sq("g1"), FLAG_CASTLE_KING);
  Move knight = make_move_code(sq("e7"), sq("e8"), FLAG_KNIGHT);
  {
    Modes m(1, 0);
    EXPECT_EQ(coord(b, castle), "e1g1");
    EXPECT_EQ(coord(b, knight), "e7e8n");
    EXPECT_EQ(coord(b, make_move_code(sq("e7"), sq("e8"), FLAG_ROOK)), "e7e8r");
    EXPECT_EQ(coord(b, MOVE_NONE), "null");
  }
  {
    Modes m(1, 1);
    EXPECT_EQ(coord(b, castle), "e1h1");
  }
  {
    Modes m(0, 0);
    EXPECT_EQ(coord(b, knight), "e7e8=N");
    EXPECT_EQ(coord(b, make_move_code(sq("e7"), sq("e8"), FLAG_BISHOP)), "e7e8=B");
  }
}

TEST(BoardNotation, San) {
  Modes modes(1, 0);
  struct Case {
    const char* fen;
    const char* move;
    San expected;
  } cases[] = {
      {START_FEN, "g1f3", {"g1f3", "Nf3", "Ngf3", "Ng1f3"}},
      {START_FEN, "e2e4", {"e2e4", "e4", "", ""}},
      // Disambiguation: same rank -> file, same file -> square; knights that
      // share neither still need the file.
      {"4k3/8/8/8/8/8/8/1N2KN2 w - -", "b1d2", {"b1d2", "Nbd2", "Nbd2", "Nb1d2"}},
      {"4k3/8/8/8/8/1N6/8/1N2K3 w - -", "b1d2", {"b1d2", "Nb1d2", "Nbd2", "Nb1d2"}},
      {"4k3/8/8/8/8/5N2/8/1N2K3 w - -", "b1d2", {"b1d2", "Nbd2", "Nbd2", "Nb1d2"}},
      // Only one knight can reach: no disambiguation.
      {"4k3/8/8/8/8/8/8/1N2K2N w - -", "b1d2", {"b1d2", "Nd2", "Nbd2", "Nb1d2"}},
      // Pieces: captures get "x" in all three SAN forms.
      {"4k3/8/8/8/8/8/3p4/1N2K3 w - -", "b1d2", {"b1d2", "Nxd2", "Nbxd2", "Nb1xd2"}},
      {"4k3/8/8/8/8/8/4K3/R6R w - -", "a1d1", {"a1d1", "Rad1", "Rad1", "Ra1d1"}},
      {"4k3/8/8/8/8/8/8/R3K2R w - -", "a1d1", {"a1d1", "Rd1", "Rad1", "Ra1d1"}},  // h1 is blocked
      // Pawn capture giving check.
      {"8/8/2k5/3p4/4P3/8/8/4K3 w - -", "e4d5", {"e4d5+", "exd5+", "ed+", ""}},
      // En passant is a capture.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", {"e5d6", "exd6", "ed", ""}},
      // Promotions, pushing and capturing.
      {"3r1k2/4P3/8/8/8/8/8/4K3 w - -", "e7e8q", {"e7e8=Q+", "e8=Q+", "", ""}},
      {"3r1k2/4P3/8/8/8/8/8/4K3 w - -", "e7d8n", {"e7d8=N", "exd8=N", "ed=N", ""}},
      {"2kr4/4P3/8/8/8/8/8/4K3 w - -", "e7d8r", {"e7d8=R+", "exd8=R+", "ed=R+", ""}},
      // Castling: the rook's check is not seen.
      {"5k2/8/8/8/8/8/8/4K2R w K -", "e1g1", {"e1g1", "o-o", "O-O", "e1h1"}},
      {"4k3/8/8/8/8/8/8/R3K3 w Q -", "e1c1", {"e1c1", "o-o-o", "O-O-O", "e1a1"}},
      // Discovered check by the piece that moves away.
      {"4k3/8/8/8/8/8/4N3/4R1K1 w - -", "e2c3", {"e2c3+", "Nc3+", "Nec3+", "Ne2c3+"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    TestBoard b(c.fen);
    Move m = b.find(c.move);
    ASSERT_NE(m, 0);
    EXPECT_EQ(san(b, m), c.expected);
  }
  TestBoard b;
  EXPECT_EQ(san(b, MOVE_NONE), (San{"null", "", "", ""}));
  // Chess960 swaps the two castling coordinates.
  Modes c960(1, 1);
  TestBoard k("5k2/8/8/8/8/8/8/4K2R w K -");
  EXPECT_EQ(san(k, k.find("e1g1")), (San{"e1h1", "o-o", "O-O", "e1g1"}));
}

struct ParseCase {
  const char* fen;
  const char* text;
  const char* expected;  // coordinate text, or nullptr when refused
};

TEST(BoardNotation, ParseMove) {
  Modes modes(1, 0);
  const char* open = "r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq -";
  const char* capture = "4k3/8/8/3p4/4P3/8/8/4K3 w - -";
  const char* promote = "3r4/4P3/k7/8/8/8/8/4K3 w - -";
  const ParseCase cases[] = {
      {START_FEN, "e2e4", "e2e4"},
      {START_FEN, "e4", "e2e4"},
      {START_FEN, "Nf3", "g1f3"},
      {START_FEN, "Ngf3", "g1f3"},
      {START_FEN, "Ng1f3", "g1f3"},
      {START_FEN, "Nf3+", "g1f3"},
      {START_FEN, "nf3", nullptr},  // lower-case piece letters are not SAN
      {START_FEN, "e5", nullptr},
      {START_FEN, "", nullptr},
      {START_FEN, "+", nullptr},
      // Check, mate and annotation marks as games and test suites write them.
      {START_FEN, "e4!", "e2e4"},
      {START_FEN, "e4!?", "e2e4"},
      {START_FEN, "Nf3?!", "g1f3"},
      {START_FEN, "Nf3??", "g1f3"},
      {START_FEN, "e2e4#", "e2e4"},
      {START_FEN, "!", nullptr},
      {START_FEN, "e4x!", nullptr},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - -", "Ra8#", "a1a8"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - -", "Ra8+!", "a1a8"},
      {open, "O-O", "e1g1"},
      {open, "0-0", "e1g1"},
      {open, "o-o", "e1g1"},
      {open, "e1g1", "e1g1"},
      {open, "e1h1", "e1g1"},  // the king-takes-rook form
      {capture, "exd5", "e4d5"},
      {capture, "ed", "e4d5"},
      {capture, "e4d5", "e4d5"},
      {capture, "d5", nullptr},
      {promote, "e8Q", "e7e8q"},
      {promote, "e8=Q", "e7e8q"},
      {promote, "e8q", "e7e8q"},
      {promote, "e7e8q", "e7e8q"},
      {promote, "e7e8=Q", "e7e8q"},
      {promote, "e7e8n", "e7e8n"},
      {promote, "exd8=R", "e7d8r"},
      {promote, "ed=B", "e7d8b"},
      {promote, "e8", nullptr},  // no piece named: no match
      // A capture needs its "x".
      {"4k3/8/8/3p4/8/2N5/8/4K3 w - -", "Nd5", nullptr},
      {"4k3/8/8/3p4/8/2N5/8/4K3 w - -", "Nxd5", "c3d5"},
      // A pinned knight's move is not counted.
      {"4k3/8/8/8/8/4r3/4N3/4K3 w - -", "Nc3", nullptr},
      // Two knights reach d2.
      {"4k3/8/8/8/8/5N2/8/1N2K3 w - -", "Nd2", nullptr},
      {"4k3/8/8/8/8/5N2/8/1N2K3 w - -", "Nbd2", "b1d2"},
      {"4k3/8/8/8/8/5N2/8/1N2K3 w - -", "Nfd2", "f3d2"},
      // Knights on one file: the departure rank as other programs write it.
      {"4k3/8/8/8/8/1N6/8/1N2K3 w - -", "N1d2", "b1d2"},
      {"4k3/8/8/8/8/1N6/8/1N2K3 w - -", "N3d2", "b3d2"},
      {"4k3/8/8/8/8/1N6/8/1N2K3 w - -", "Nb1d2", "b1d2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " [" + c.text + "]");
    TestBoard b(c.fen);
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    Move m = 0xABCD;
    testing::internal::CaptureStdout();
    int ok = parse_move(b.pos(), text, &m);
    std::string printed = testing::internal::GetCapturedStdout();
    if (c.expected) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(coord(b, m), c.expected);
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(ok, 0);
    }
    EXPECT_EQ(b.t().ply, 1);
  }
}

// Every legal move of several hundred game positions reads back from its
// SAN (console mode) and from its coordinates (UCI mode).
TEST(BoardNotation, RoundTripOnGamePositions) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/board_positions.fen");
  std::string fen;
  int positions = 0, moves = 0;
  TestBoard b;
  while (std::getline(in, fen)) {
    b.set(fen.c_str());
    positions++;
    for (int uci = 0; uci < 2; uci++) {
      Modes modes(uci, 0);
      for (Move m : b.legal_moves()) {
        San s = san(b, m);
        for (const std::string* form : {uci ? &s.coord : &s.san}) {
          char text[32];
          std::snprintf(text, sizeof text, "%s", form->c_str());
          Move got = 0;
          ASSERT_EQ(parse_move(b.pos(), text, &got), 1) << fen << " " << *form;
          ASSERT_EQ(got, m) << fen << " " << *form;
        }
        moves++;
      }
    }
  }
  EXPECT_GT(positions, 400);
  EXPECT_GT(moves, 20000);
}

TEST(BoardNotation, ParseMoveAmbiguous) {
  TestBoard b("4k3/8/8/8/8/5N2/8/1N2K3 w - -");
  char text[] = "Nd2";
  Move m;
  testing::internal::CaptureStdout();
  EXPECT_EQ(parse_move(b.pos(), text, &m), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ambiguous move\n");
  EXPECT_NE(m, 0);  // the last match is left in the result
}

// Text of any length and content: no crash, no write past the text, and a
// move only when it is legal.
TEST(BoardNotation, ParseMoveHostileText) {
  TestBoard b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
  std::mt19937 rng(99);
  const char alphabet[] = "abcdefghKQRBNPkqrbnpxo0O-=+#12345678 \t\x7f\x80\xff";
  std::vector<Move> legal = b.legal_moves();
  for (int i = 0; i < 6000; i++) {
    int len = static_cast<int>(rng() % (i % 10 == 0 ? 400 : 9));
    std::vector<char> text(len + 1 + 8, '\x55');
    for (int k = 0; k < len; k++) text[k] = alphabet[rng() % (sizeof alphabet - 1)];
    text[len] = 0;
    Move m;
    testing::internal::CaptureStdout();
    int ok = parse_move(b.pos(), text.data(), &m);
    testing::internal::GetCapturedStdout();
    for (int k = len + 1; k < len + 9; k++) ASSERT_EQ(text[k], '\x55');
    if (ok) {
      ASSERT_NE(std::find(legal.begin(), legal.end(), m), legal.end());
    }
  }
  Move m;
  EXPECT_EQ(parse_move(b.pos(), nullptr, &m), 0);
}

}  // namespace
