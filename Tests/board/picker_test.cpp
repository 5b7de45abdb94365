// The staged move picker: stage order, scores, tie order, quiet ordering by
// history, killers and counter-moves, quiescence with and without checks.

#include "board/attacks.h"
#include "board/picker.h"
#include "board_test_util.h"

namespace {

struct Picked {
  std::string move;
  int score;
  bool operator==(const Picked& o) const { return move == o.move && score == o.score; }
};

std::ostream& operator<<(std::ostream& os, const Picked& p) { return os << p.move << ":" << p.score; }

// Prepares the node at the thread's current ply as the search does.
void start_node(TestBoard& b, uint16_t stage, Move hash = 0) {
  BoardThread& t = b.t();
  PlyState& ps = t.ply_stack[t.ply];
  int checker = least_attacker(b.pos(), b.pos().king_square[b.pos().side], b.pos().side ^ 1,
                               b.pos().pieces[0][0] | b.pos().pieces[1][0]);
  ps.checker = static_cast<uint8_t>(checker);
  ps.in_check = checker != 64;
  ps.hash_move = hash;
  ps.pick_stage = stage;
}

std::vector<Picked> drain(TestBoard& b) {
  std::vector<Picked> out;
  while (MoveEntry* e = next_move(b.pos())) {
    out.push_back({coord_text(b.pos(), e->move), e->score});
    if (out.size() > 300) break;
  }
  // Exhaustion is stable.
  EXPECT_EQ(next_move(b.pos()), nullptr);
  return out;
}

// Moves the node to ply 2 with "no previous move" at ply 1, so that quiet
// moves are scored from the history tables.
void go_to_ply_two(TestBoard& b) {
  BoardThread& t = b.t();
  t.move_storage[1] = MoveEntry{MOVE_NONE, 0, 0, 0};
  t.move_storage[2].move = MOVE_END;
  t.ply_stack[1].list_cursor = &t.move_storage[1];
  t.ply_stack[2].list_start = &t.move_storage[3];
  t.ply = 2;
}

TEST(BoardPicker, HashMoveFirst) {
  TestBoard b("4k3/8/8/3p4/4P3/8/8/4K3 w - -");
  Move hash = b.find("e4d5");
  start_node(b, 0x70, hash);
  std::vector<Picked> got = drain(b);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], (Picked{"e4d5", 255}));
  EXPECT_EQ(got[1], (Picked{"e4d5", 219}));  // handed out again by the noisy stage
  // Without the option the hash move is not offered first.
  start_node(b, 0x60, hash);
  got = drain(b);
  EXPECT_EQ(got[0], (Picked{"e4d5", 219}));
}

TEST(BoardPicker, NoisyScores) {
  // P x Q with the exchange won, a safe promotion by push (all four pieces
  // at full width), and Q x R defended by the queen, which loses 500.
  TestBoard b("5k2/P7/8/1q1r4/P3Q3/8/8/4K3 w - -");
  start_node(b, 0x60);
  std::vector<Picked> got = drain(b);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(std::vector<Picked>(got.begin(), got.begin() + 6),
            (std::vector<Picked>{{"a4b5", 249}, {"a7a8q", 209}, {"a7a8n", 209}, {"a7a8b", 209}, {"a7a8r", 209},
                                 {"e4d5", 16}}));
  // Without the full-width option: no under-promotions, no exchange test
  // (ordering value minus the mover's type), and no quiet moves.
  start_node(b, 0x20);
  got = drain(b);
  EXPECT_EQ(got, (std::vector<Picked>{{"a4b5", 249}, {"e4d5", 235}, {"a7a8q", 209}}));
}

TEST(BoardPicker, EqualScoresKeepGenerationOrder) {
  // Two pawn-takes-pawn captures of equal value come out in generation order.
  TestBoard b("4k3/8/8/2p1p3/3P4/8/8/4K3 w - -");
  start_node(b, 0x60);
  std::vector<Picked> got = drain(b);
  EXPECT_EQ(got[0], (Picked{"d4c5", 219}));
  EXPECT_EQ(got[1], (Picked{"d4e5", 219}));
}

TEST(BoardPicker, QuietOrderingAtPlyTwo) {
  TestBoard b("4k3/8/8/8/4p3/8/3Q4/4K1N1 w - -");
  go_to_ply_two(b);
  BoardThread& t = b.t();
  // History: Qd2-d3 scores 20, Ng1-f3 scores 1 (both divided by 256).
  t.history_table[QUEEN * 64 + sq("d3")] = 20 * 256 + 100;
  t.history_table[KNIGHT * 64 + sq("f3")] = 256;
  // Killers come before the history order.
  t.ply_stack[2].killer[0] = b.find("g1h3");
  t.ply_stack[2].killer[1] = b.find("e1f2");
  start_node(b, 0x70);
  std::vector<Picked> got = drain(b);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], (Picked{"g1h3", 60}));
  EXPECT_EQ(got[1], (Picked{"e1f2", 55}));
  EXPECT_EQ(got[2], (Picked{"d2d3", 20}));
  // Once the best remaining score is 2 or less the rest comes unsorted, in
  // generation order after the entry picked at that moment.
  EXPECT_EQ(got[3], (Picked{"g1f3", 1}));
  std::vector<std::string> rest;
  for (size_t i = 4; i < got.size(); i++) {
    EXPECT_LE(got[i].score, 2);
    rest.push_back(got[i].move);
  }
  EXPECT_EQ(rest.size() + 4, b.all_moves().size());
}

TEST(BoardPicker, LosingCaptureBetweenQuiets) {
  // Q x p defended by a pawn loses (score 4 x pawn = 4): it comes after a
  // quiet move scored 10 and before quiet moves scored 0.
  TestBoard b("4k3/8/3p4/4p3/8/8/4Q3/4K1N1 w - -");
  go_to_ply_two(b);
  b.t().history_table[KNIGHT * 64 + sq("f3")] = 10 * 256;
  start_node(b, 0x70);
  std::vector<Picked> got = drain(b);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], (Picked{"g1f3", 10}));
  EXPECT_EQ(got[1], (Picked{"e2e5", 4}));
  EXPECT_EQ(got[2].score, 0);
}

TEST(BoardPicker, CounterMoveAndFollowUp) {
  TestBoard b("4k3/8/8/8/8/8/8/R3K1N1 w - -");
  BoardThread& t = b.t();
  // Ply 1 walked the move Ke8-d8 (piece black king to d8); ply 0 Ra1-a2.
  t.move_storage[0] = MoveEntry{make_move_code(sq("a1"), sq("a2")), 0, ROOK, 0};
  t.move_storage[1] = MoveEntry{make_move_code(sq("e8"), sq("d8")), 0, make_piece(BLACK, KING), 0};
  t.move_storage[2].move = MOVE_END;
  t.ply_stack[0].list_cursor = &t.move_storage[0];
  t.ply_stack[1].list_cursor = &t.move_storage[1];
  t.ply_stack[2].list_start = &t.move_storage[3];
  t.ply = 2;
  int prev = make_piece(BLACK, KING) * 64 + sq("d8");
  t.countermove[0][prev] = b.find("g1f3");
  t.countermove[1][prev] = b.find("g1h3");
  t.followup[ROOK * 64 + sq("a2")] = b.find("a1a7");
  start_node(b, 0x70);
  std::vector<Picked> got = drain(b);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], (Picked{"g1f3", 50}));
  EXPECT_EQ(got[1], (Picked{"g1h3", 45}));
  EXPECT_EQ(got[2], (Picked{"a1a7", 40}));

  // In check the check killer and the counter-moves count.
  b.set("4k3/8/8/8/8/8/4r3/R3K1N1 w - -");
  t.move_storage[1] = MoveEntry{make_move_code(sq("e8"), sq("d8")), 0, make_piece(BLACK, KING), 0};
  t.ply_stack[1].list_cursor = &t.move_storage[1];
  t.ply_stack[2].list_start = &t.move_storage[3];
  t.ply = 2;
  t.ply_stack[2].check_killer = b.find("e1d1");
  t.countermove[0][prev] = b.find("e1f1");
  start_node(b, 0x70);
  got = drain(b);
  ASSERT_GE(got.size(), 3u);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], (Picked{"g1e2", 238}));  // N x R
  EXPECT_EQ(got[1], (Picked{"e1e2", 234}));  // K x R
  EXPECT_EQ(got[2], (Picked{"e1d1", 60}));
  EXPECT_EQ(got[3], (Picked{"e1f1", 55}));
}

TEST(BoardPicker, PlyOneQuietsUnscored) {
  TestBoard b;
  b.t().history_table[KNIGHT * 64 + sq("f3")] = 100 * 256;
  start_node(b, 0x70);
  std::vector<Picked> got = drain(b);
  ASSERT_EQ(got.size(), 20u);
  for (const Picked& p : got) EXPECT_EQ(p.score, 0);
  EXPECT_EQ(got[0].move, "a2a3");  // generation order
  EXPECT_EQ(got[19].move, "g1h3");
}

TEST(BoardPicker, Quiescence) {
  // No captures, promotions or seventh-rank pushes: exhausted at once ...
  TestBoard b("4k3/8/8/8/8/8/8/4K1N1 w - -");
  start_node(b, 0x20);
  EXPECT_TRUE(drain(b).empty());
  // ... unless quiet checks are asked for.
  b.set("4k3/8/8/8/4N3/8/8/4K3 w - -");
  start_node(b, 0xA0);
  EXPECT_EQ(drain(b), (std::vector<Picked>{{"e4d6", 100}, {"e4f6", 100}}));
  // Noisy moves first, then pawn pushes (single, double), knight, bishop,
  // rook and queen moves onto checking squares, in that order.
  b.set("8/8/8/3k4/8/1p6/2P1P3/R3KB2 w - -");
  start_node(b, 0xA0);
  EXPECT_EQ(drain(b), (std::vector<Picked>{
                          {"c2b3", 219}, {"c2c4", 100}, {"e2e4", 100}, {"f1g2", 100}, {"a1d1", 100}, {"a1a5", 100}}));
  // Only noisy moves below depth 0.
  start_node(b, 0x20);
  EXPECT_EQ(drain(b), (std::vector<Picked>{{"c2b3", 219}}));
}

}  // namespace
