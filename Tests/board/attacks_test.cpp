// Attack questions, least valuable attackers, static exchange, the safety
// test and move classification.

#include "board/attacks.h"
#include "board_test_util.h"

namespace {

Bitboard occupancy(const Position& p) { return p.pieces[0][0] | p.pieces[1][0]; }

TEST(BoardAttacks, LeastAttacker) {
  // d5 attacked by a white pawn (e4) and queen (d1): the pawn first.
  TestBoard b("4k3/8/8/3n4/4P3/8/8/3QK3 w - -");
  EXPECT_EQ(least_attacker(b.pos(), sq("d5"), WHITE, occupancy(b.pos())), sq("e4"));
  // Two knights: the lower square.
  b.set("4k3/8/8/3r4/8/2N1N3/8/4K3 w - -");
  EXPECT_EQ(least_attacker(b.pos(), sq("d5"), WHITE, occupancy(b.pos())), sq("c3"));
  // Order pawn, knight, bishop, rook, queen, king.
  b.set("4k3/8/8/2Kp4/1R6/1B6/8/3Q4 w - -");
  EXPECT_EQ(least_attacker(b.pos(), sq("d5"), WHITE, occupancy(b.pos())), sq("b3"));
  b.set("4k3/8/8/2Kp4/8/8/8/3R4 w - -");
  EXPECT_EQ(least_attacker(b.pos(), sq("d5"), WHITE, occupancy(b.pos())), sq("d1"));
  b.set("4k3/8/8/2Kp4/8/8/8/8 w - -");
  EXPECT_EQ(least_attacker(b.pos(), sq("d5"), WHITE, occupancy(b.pos())), sq("c5"));
  EXPECT_EQ(least_attacker(b.pos(), sq("h1"), WHITE, occupancy(b.pos())), 64);

  // A rook behind a rook counts only once the front one has left the
  // occupancy (least_attacker_occ ignores pieces not in it).
  b.set("4k3/8/8/3p4/8/8/3R4/3RK3 w - -");
  Bitboard occ = occupancy(b.pos());
  EXPECT_EQ(least_attacker_occ(b.pos(), sq("d5"), WHITE, occ), sq("d2"));
  occ &= ~square_bit(sq("d2"));
  EXPECT_EQ(least_attacker_occ(b.pos(), sq("d5"), WHITE, occ), sq("d1"));
  occ &= ~square_bit(sq("d1"));
  EXPECT_EQ(least_attacker_occ(b.pos(), sq("d5"), WHITE, occ), 64);
  // The plain form still sees the removed rook through the emptied file.
  EXPECT_EQ(least_attacker(b.pos(), sq("d5"), WHITE, occ), sq("d1"));

  EXPECT_TRUE(is_attacked(b.pos(), sq("d5"), WHITE));
  EXPECT_TRUE(is_attacked(b.pos(), sq("c4"), BLACK));  // the d5 pawn
  EXPECT_FALSE(is_attacked(b.pos(), sq("d4"), BLACK));
  EXPECT_FALSE(is_attacked(b.pos(), sq("d6"), WHITE));  // blocked by d5
}

struct SeeCase {
  const char* fen;
  int side;
  const char* from;  // nullptr: from-square 64
  const char* to;
  int value;
};

TEST(BoardAttacks, StaticExchange) {
  const SeeCase cases[] = {
      // pawn takes a knight defended by a pawn: 340 - 100
      {"4k3/8/4p3/3n4/4P3/8/8/4K3 w - -", WHITE, "e4", "d5", 240},
      // queen takes a pawn defended by a pawn
      {"4k3/8/4p3/3p4/8/8/8/3QK3 w - -", WHITE, "d1", "d5", 100 - 1040},
      // king takes a defended piece
      {"8/8/4k3/3n4/4K3/8/8/8 w - -", WHITE, "e4", "d5", 340 - 9999},
      // king takes an undefended piece
      {"8/8/8/3n4/4K3/8/8/7k w - -", WHITE, "e4", "d5", 340},
      // R x p, r x R, R x r: the rook behind recaptures, 100 - 540 + 540
      {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - -", WHITE, "d2", "d5", 100},
      // undefended rook attacked by the side's knight, from-square 64
      {"4k3/8/8/3r4/8/2N5/8/4K3 w - -", WHITE, nullptr, "d5", 540},
      // from-square 64 on an empty or unattacked square
      {"4k3/8/8/8/8/2N5/8/4K3 w - -", WHITE, nullptr, "d5", 0},
      {"4k3/8/8/3r4/8/8/8/4K3 w - -", WHITE, nullptr, "d5", 0},
      // from-square 64, defended knight attacked by a bishop: 340 - 340 = 0
      {"4k3/2p5/3n4/8/5B2/8/8/4K3 w - -", WHITE, nullptr, "d6", 0},
      // from-square 64, a bad first capture is declined: 0
      {"4k3/2p5/3p4/8/8/8/3Q4/4K3 w - -", WHITE, nullptr, "d6", 0},
      // quiet move into a pawn attack
      {"4k3/8/4p3/8/8/2N5/8/4K3 w - -", WHITE, "c3", "d5", -340},
      // black side, mirrored pawn-takes-knight
      {"4k3/8/8/4p3/3N4/4P3/8/4K3 b - -", BLACK, "e5", "d4", 240},
  };
  for (const SeeCase& c : cases) {
    SCOPED_TRACE(c.fen);
    TestBoard b(c.fen);
    int from = c.from ? sq(c.from) : 64;
    EXPECT_EQ(see(b.pos(), c.side, from, sq(c.to)), c.value);
  }
}

TEST(BoardAttacks, SeeGain) {
  TestBoard b("4k3/8/4p3/3n4/4P3/8/8/4K3 w - -");
  Bitboard occ = occupancy(b.pos());
  // White takes the knight, black retakes with the pawn, nothing else.
  EXPECT_EQ(see_gain(b.pos(), WHITE, sq("d5"), KNIGHT, occ), 240);
  EXPECT_EQ(see_gain(b.pos(), WHITE, sq("d5"), KING, occ), 9999);
  EXPECT_EQ(see_gain(b.pos(), WHITE, sq("a8"), ROOK, occ), 0);
}

// see_at_least stops the exchange walk once its answer is known; it must
// agree with the full exchange at every threshold. Checked for every
// generated move through random games from positions with crowded
// exchanges (batteries, kings that join in, promotions), at the exchange's
// own value, one either side, and the thresholds the search uses.
TEST(BoardAttacks, SeeAtLeastAgreesWithTheFullExchange) {
  const char* starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "1k1r3q/1ppn3p/p4b2/4p3/8/P2N2P1/1PP1R1BP/2K1Q3 w - - 0 1",  // d-file and long-diagonal batteries
      "2r2rk1/1q3ppp/p2bpn2/1p1p4/3P1B2/P1NQPN2/1P3PPP/2RR2K1 b - - 0 1",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "3q4/2r1k3/3r4/2nPn3/2B1N3/3Q4/3RK3/3R4 w - - 0 1",  // d5 with many attackers, kings beside it
  };
  TestBoard b;
  uint64_t rng = 77;
  int checked = 0;
  for (int game = 0; game < 60; ++game) {
    b.set(starts[game % (sizeof starts / sizeof *starts)]);
    for (int ply = 0; ply < 60; ++ply) {
      const Position& pos = b.pos();
      for (const MoveEntry& e : b.all_moves()) {
        const int from = move_from(e.move), to = move_to(e.move);
        const int value = see(pos, pos.side, from, to);
        for (int threshold : {value - 1, value, value + 1, -70, -49, 0}) {
          ASSERT_EQ(see_at_least(pos, pos.side, from, to, threshold), value >= threshold)
              << b.fen() << " " << coord_text(pos, e.move) << " threshold " << threshold;
        }
        ++checked;
      }
      std::vector<Move> legal = b.legal_moves();
      if (legal.empty()) break;
      rng ^= rng << 13;
      rng ^= rng >> 7;
      rng ^= rng << 17;
      make_move(b.pos(), legal[rng % legal.size()]);
    }
  }
  EXPECT_GT(checked, 50000);
}

TEST(BoardAttacks, SeeSafe) {
  struct Case {
    const char* fen;
    const char* move;
    bool safe;
  } cases[] = {
      {"4k3/8/4p3/8/8/2N5/8/4K3 w - -", "c3d5", false},    // knight into a pawn's attack: 0 - 340
      {"4k3/8/4p3/8/3P4/8/8/4K3 w - -", "d4d5", false},    // pawn into a pawn's attack, undefended: -100
      {"4k3/8/4p3/8/3P4/4P3/8/4K3 w - -", "d4d5", false},  // e3 does not defend d5
      {"4k3/8/4p3/8/2PP4/8/8/4K3 w - -", "d4d5", true},    // c4 defends d5: 0
      {"4k3/8/4p3/3r4/8/8/8/3QK3 w - -", "d1d5", false},   // queen takes a defended rook: -500
      {"4k3/8/8/3q4/8/8/8/3RK3 w - -", "d1d5", true},      // rook takes a bigger piece
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", true},     // en passant
      {"4k3/8/8/8/8/8/8/N3K3 w - -", "a1b3", true},        // safe quiet move
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    TestBoard b(c.fen);
    Move m = b.find(c.move);
    ASSERT_NE(m, 0);
    EXPECT_EQ(see_safe(b.pos(), m), c.safe);
  }
}

TEST(BoardAttacks, ClassifyMove) {
  struct Case {
    const char* fen;
    const char* move;
    int bits;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/R3K3 w - -", "a1a8", 2},                      // direct check
      {"4k3/8/8/8/8/8/4N3/4R1K1 w - -", "e2c3", 2},                   // discovered check
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - -", "e4d5", 1},                   // capture
      {"3k4/4P3/8/8/8/8/8/4K3 w - -", "e7e8q", 0x30 | 2},             // promotion with check
      {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8n", 0x30},                  // knight promotion, no check
      {"k7/8/4P3/8/8/8/8/4K3 w - -", "e6e7", 0x28},                   // to the seventh rank
      {"k7/8/8/4P3/8/8/8/4K3 w - -", "e5e6", 0x20},                   // safe push to the sixth
      {"k7/4p3/8/4P3/8/8/8/4K3 w - -", "e5e6", 0},                    // blocked by an enemy pawn ahead
      {"k7/3p4/8/4P3/8/8/8/4K3 w - -", "e5e6", 0},                    // d7 takes: not safe
      {"k7/8/3p4/4P3/8/8/8/4K3 w - -", "e5d6", 0x20 | 1},             // capture onto the sixth
      {"k7/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", 0x20 | 1},             // en passant onto the sixth
      {"4k3/8/8/8/8/3p4/8/4K3 b - -", "d3d2", 0x28 | 2},              // black pawn to its seventh, check
      {"4k3/8/8/8/8/8/8/4K2R w K -", "e1g1", 0},                      // castling: the rook is not tested
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    TestBoard b(c.fen);
    Move m = b.find(c.move);
    ASSERT_NE(m, 0);
    MoveEntry e{m, 0, b.pos().board[move_from(m)], b.pos().board[move_to(m)]};
    Position before = b.pos();
    EXPECT_EQ(classify_move(b.pos(), b.pos().side, e), c.bits);
    EXPECT_EQ(std::memcmp(&before, &b.pos(), sizeof before), 0);
  }
}

}  // namespace
