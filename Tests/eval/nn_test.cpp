#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval/network.h"
#include "eval/nn.h"
#include "eval_test_util.h"
#include "nn_test_util.h"

namespace {

using namespace eval_test;
using nn_test::NetSpec;

std::vector<int> inputs_of(const char* fen, bool* halves_out = nullptr) {
  auto t = make_thread();
  load(*t, fen);
  int16_t list[NN_MAX_FEATURES];
  bool halves = false;
  int n = nn_input_list(t->position, true, list, halves);
  if (halves_out) *halves_out = halves;
  return std::vector<int>(list, list + n);
}

int sq(const char* name) { return square(name); }

std::string position_text(const Position& pos) {
  char fen[128];
  position_to_fen(pos, fen, false);
  return fen;
}

// The standard test network stays in use after each test here.
struct RestoreStandardNetwork {
  ~RestoreStandardNetwork() { nn_test::ensure_standard_network(); }
};

// Evaluates with snapshots allowed (ply 3) or forced to a full refresh.
int nn_at_ply(EvalThread& t, int ply) {
  t.scratch.ply = static_cast<uint8_t>(ply);
  return evaluate_nn(t);
}

TEST(NnInputs, StartPositionAndAfterE4) {
  bool halves = true;
  std::vector<int> start = inputs_of(START_FEN, &halves);
  EXPECT_FALSE(halves);
  std::vector<int> expected = {4};  // white king e1, block 0
  for (int f = 0; f < 8; ++f) expected.push_back(64 + 8 + f);  // pawns a2..h2
  for (int s : {sq("b1"), sq("g1")}) expected.push_back(128 + s);
  for (int s : {sq("c1"), sq("f1")}) expected.push_back(192 + s);
  for (int s : {sq("a1"), sq("h1")}) expected.push_back(256 + s);
  expected.push_back(320 + sq("d1"));
  expected.push_back(384 + 60);  // black king e8: 444
  for (int f = 0; f < 8; ++f) expected.push_back(384 + 64 + 48 + f);
  for (int s : {sq("b8"), sq("g8")}) expected.push_back(384 + 128 + s);
  for (int s : {sq("c8"), sq("f8")}) expected.push_back(384 + 192 + s);
  for (int s : {sq("a8"), sq("h8")}) expected.push_back(384 + 256 + s);
  expected.push_back(384 + 320 + sq("d8"));
  expected.push_back(1554);  // material balance 0
  EXPECT_EQ(start, expected);
  EXPECT_EQ(start.size(), 33u);

  // After 1. e4, black to move: black's pieces take block 0, white's 384,
  // every square flipped vertically (XOR 56). White's list still comes first.
  std::vector<int> e4 = inputs_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3");
  ASSERT_EQ(e4.size(), 33u);
  EXPECT_EQ(e4[0], 384 + (sq("e1") ^ 56));                 // white king: 444
  EXPECT_EQ(e4[8], 384 + 64 + (sq("e4") ^ 56));            // pawns in square order: e4 last
  EXPECT_EQ(e4[16], sq("e8") ^ 56);                        // black king: 4
  EXPECT_EQ(e4[17], 64 + (sq("a7") ^ 56));                 // black pawn a7 seen on a2
  EXPECT_EQ(e4[32], 1554);
}

TEST(NnInputs, KingsOnDifferentHalvesMoveToTheUpperBlocks) {
  bool halves = false;
  // White king on d1: its colour is mirrored (XOR 7) and the kings are on
  // different halves, so both blocks move up by 768.
  std::vector<int> d1 = inputs_of("4k3/8/8/8/8/8/4P3/3K4 w - -", &halves);
  EXPECT_TRUE(halves);
  EXPECT_EQ(d1, (std::vector<int>{768 + (sq("d1") ^ 7), 768 + 64 + (sq("e2") ^ 7), 768 + 384 + sq("e8"), 1554 + 1}));
  // Both kings on the queen side: same half again, both colours mirrored.
  std::vector<int> both = inputs_of("3k4/8/8/8/8/8/4P3/3K4 w - -", &halves);
  EXPECT_FALSE(halves);
  EXPECT_EQ(both, (std::vector<int>{sq("d1") ^ 7, 64 + (sq("e2") ^ 7), 384 + (sq("d8") ^ 7), 1554 + 1}));
  // The material input is clamped to -16..16.
  EXPECT_EQ(inputs_of("4k3/8/8/8/8/8/8/QQQ1K3 w - -").back(), 1554 + 16);
  EXPECT_EQ(inputs_of("4k3/8/8/8/8/8/8/QQQ1K3 b - -").back(), 1554 - 16);
}

TEST(NnInputs, AFullBoardFitsTheLists) {
  // 64 pieces (a lenient FEN allows it) and the material input: 65 entries.
  auto t = make_thread();
  load(*t, "qqqqqqqq/qqqqqqqq/qqqqqqqq/qqqqkqqq/QQQQKQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ w - -");
  int16_t list[NN_MAX_FEATURES];
  bool halves = false;
  EXPECT_EQ(nn_input_list(t->position, true, list, halves), 65);
  int first = nn_at_ply(*t, 0);
  EXPECT_EQ(nn_at_ply(*t, 3), first);
  // Every piece but the kings changes kind on its square: 63 inputs come off
  // and 63 go on (with the material input) in one update from the snapshot.
  load(*t, "rrrrrrrr/rrrrrrrr/rrrrrrrr/rrrrkrrr/RRRRKRRR/RRRRRRRR/RRRRRRRR/RRRRRRRR w - -");
  const int updated = nn_at_ply(*t, 3);
  auto fresh = make_thread();
  load(*fresh, "rrrrrrrr/rrrrrrrr/rrrrrrrr/rrrrkrrr/RRRRKRRR/RRRRRRRR/RRRRRRRR/RRRRRRRR w - -");
  EXPECT_EQ(updated, nn_at_ply(*fresh, 0));
  EXPECT_EQ(memcmp(t->nn.snapshots[WHITE].values, fresh->nn.snapshots[WHITE].values, sizeof(int16_t) * network.hidden1),
            0);
}

TEST(NnBucket, EdgesOfTheMaterialBands) {
  struct Case {
    const char* fen;
    int bucket;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/QRRNN1K1 w - -", 0},   // 26
      {"4k3/8/8/8/8/8/8/QRRR2K1 w - -", 1},    // 25
      {"4k3/8/8/8/8/8/8/QRNN2K1 w - -", 1},    // 21
      {"4k3/8/8/8/8/8/8/QRR3K1 w - -", 2},     // 20
      {"4k3/8/8/8/8/8/8/QNN3K1 w - -", 2},     // 16
      {"4k3/3r4/8/8/8/8/8/QR4K1 w - -", 3},    // 15 against less: not above 15
      {"4k3/8/8/8/8/8/8/RNN3K1 w - -", 3},     // 11
      {"4k3/8/8/8/8/8/8/Q5K1 w - -", 4},       // 10
      {"4k3/8/8/8/8/8/8/NN4K1 w - -", 4},      // 6
      {"4k3/8/8/8/8/8/8/R5K1 w - -", 5},       // 5
      {"4k3/8/8/8/8/8/8/N5K1 b - -", 5},       // 3
      {"4k3/pppp4/8/8/8/8/PPPP4/6K1 w - -", 6},  // pawns only
      {"1q2k3/8/8/8/8/8/8/6K1 w - -", 4},      // the larger side counts, whichever colour
  };
  for (const Case& c : cases) {
    auto t = make_thread();
    load(*t, c.fen);
    EXPECT_EQ(nn_bucket(t->position), c.bucket) << c.fen;
    nn_at_ply(*t, 0);
    EXPECT_EQ(t->nn.bucket, c.bucket) << c.fen;
  }
}

TEST(NnScore, LogisticAndItsClamps) {
  EXPECT_EQ(nn_score_from_sum(0), 0);
  // About 166.67 centipawns per unit of sum / 1800^2, nearly linear near 0.
  EXPECT_NEAR(nn_score_from_sum(3240000), 167, 2);
  EXPECT_NEAR(nn_score_from_sum(-3240000), -167, 2);

  // Rising without a gap between the clamps: the values next to them are
  // +-1918, and the clamps are reached on both sides.
  int previous = -NN_SCORE_LIMIT, lowest_free = 0, highest_free = 0;
  for (int64_t sum = -45000000; sum <= 45000000; sum += 1000) {
    int v = nn_score_from_sum(sum);
    ASSERT_GE(v, previous) << sum;
    ASSERT_LE(v, NN_SCORE_LIMIT);
    if (v > -NN_SCORE_LIMIT && v < lowest_free) lowest_free = v;
    if (v < NN_SCORE_LIMIT && v > highest_free) highest_free = v;
    previous = v;
  }
  EXPECT_EQ(nn_score_from_sum(-45000000), -1919);
  EXPECT_EQ(nn_score_from_sum(45000000), 1919);
  EXPECT_EQ(lowest_free, -1918);
  EXPECT_EQ(highest_free, 1918);

  // Sums far beyond the clamp keep their sign: with a 32-bit wrap or an
  // unclamped power (1 - x/256 < 0) a crushing edge would score -1919.
  for (int64_t sum : {int64_t{1700000000}, int64_t{2147483647}, int64_t{2147483648}, int64_t{1000000000000},
                      std::numeric_limits<int64_t>::max()})
    EXPECT_EQ(nn_score_from_sum(sum), 1919) << sum;
  for (int64_t sum : {int64_t{-1700000000}, int64_t{-2147483649}, std::numeric_limits<int64_t>::min()})
    EXPECT_EQ(nn_score_from_sum(sum), -1919) << sum;
}

// The table behind nn_score_from_sum gives the formula's value for every
// sum from below the lower clamp to above the upper one (outside, both give
// the clamps, the formula being monotone). Optimised builds check every
// sum; slower builds a dense sample that still meets every step.
TEST(NnScore, TheTableGivesTheFormulaForEverySum) {
#ifdef NDEBUG
  constexpr int64_t STRIDE = 1;
#else
  constexpr int64_t STRIDE = 97;
#endif
  constexpr int64_t FROM = -42000000, TO = 42000000;
  ASSERT_EQ(nn_score_formula(FROM), -NN_SCORE_LIMIT);
  ASSERT_EQ(nn_score_formula(TO), NN_SCORE_LIMIT);
  int64_t mismatches = 0, first_mismatch = 0;
  for (int64_t sum = FROM; sum <= TO; sum += STRIDE) {
    if (nn_score_from_sum(sum) != nn_score_formula(sum) && mismatches++ == 0) first_mismatch = sum;
  }
  EXPECT_EQ(mismatches, 0) << "first at sum " << first_mismatch;
  for (int64_t sum : {int64_t{-5000000000}, FROM - 1, TO + 1, int64_t{5000000000}})
    EXPECT_EQ(nn_score_from_sum(sum), nn_score_formula(sum)) << sum;
}

// Starting points of the random games: the start position, a Chess960 one
// with its castling rights, and positions with pawns about to promote and
// en passant captures at hand.
const char* const kGameStarts[] = {
    START_FEN,
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1",
};

// What the random games went through, so that a test can show it covered
// the cases it is about.
struct GameCounts {
  int positions = 0, castlings = 0, chess960_castlings = 0, en_passant = 0, promotions = 0;
};

// Plays random legal games from kGameStarts on t, preferring king moves now
// and then so that the kings wander across the board; calls visit(t) at
// every position before the move is chosen.
template <class Visit>
GameCounts random_games(EvalThread& t, int games, int plies, uint64_t seed, Visit visit) {
  GameCounts counts;
  uint64_t rng = seed;
  constexpr int STARTS = sizeof kGameStarts / sizeof *kGameStarts;
  for (int game = 0; game < games; ++game) {
    const int start = game % STARTS;
    load(t, kGameStarts[start]);
    for (int ply = 0; ply < plies; ++ply) {
      Position& pos = t.position;
      visit(t);
      if (testing::Test::HasFatalFailure()) return counts;
      ++counts.positions;
      std::vector<Move> moves;
      for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
        if (is_legal(pos, pos.side, e->move)) moves.push_back(e->move);
      if (moves.empty() || pos.rule50 >= 100) break;
      Move chosen = moves[nn_test::next_random(rng) % moves.size()];
      if (nn_test::next_random(rng) % 3 == 0) {
        for (Move m : moves)
          if (pos.board[move_from(m)] == make_piece(pos.side, KING)) chosen = m;
      }
      // Castling, en passant and promotions whenever the dice allow.
      std::vector<Move> special;
      for (Move m : moves) {
        const int type = piece_type(pos.board[move_from(m)]);
        if (move_flags(m) || (type == PAWN && move_to(m) == pos.ep_square)) special.push_back(m);
      }
      if (!special.empty() && nn_test::next_random(rng) % 2 == 0)
        chosen = special[nn_test::next_random(rng) % special.size()];
      const int mover = piece_type(pos.board[move_from(chosen)]);
      if (mover == KING && move_flags(chosen)) {
        ++counts.castlings;
        counts.chess960_castlings += start == 1;
      }
      if (mover == PAWN && move_to(chosen) == pos.ep_square) ++counts.en_passant;
      if (mover == PAWN && move_flags(chosen)) ++counts.promotions;
      make_move(pos, chosen);
    }
  }
  return counts;
}

// Random legal games: at every position a thread that keeps its snapshots
// (ply 3) and one that always refreshes give the same first layer, the same
// snapshot and the same score.
TEST(NnIncremental, MatchesAFullRefreshThroughRandomGames) {
  auto incremental = make_thread();
  auto refresh = make_thread();
  incremental->nn.store_activated = refresh->nn.store_activated = 1;
  int from_snapshot = 0, halves_changes = 0, mirrored_updates = 0;
  bool last_halves = false;
  GameCounts counts = random_games(*incremental, 80, 160, 12345, [&](EvalThread& t) {
    const Position& pos = t.position;
    const NnSnapshot& snap = t.nn.snapshots[pos.side];
    const Bitboard occupied = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
    const Bitboard snap_occupied = snap.pieces[WHITE][0] | snap.pieces[BLACK][0];
    int16_t list[NN_MAX_FEATURES];
    bool halves = false;
    nn_input_list(pos, true, list, halves);
    if (snap.valid && popcount(occupied ^ snap_occupied) <= 8 && (snap.halves != 0) == halves) {
      ++from_snapshot;
      // Both kings crossed the half line since the snapshot: their colours
      // are mirrored and the inputs have to be compared as lists.
      if (snap.mirror[WHITE] != ((pos.king_square[WHITE] & 7) < 4 ? 7 : 0)) ++mirrored_updates;
    }
    if (halves != last_halves) ++halves_changes;
    last_halves = halves;

    refresh->position = pos;
    refresh->position.owner = refresh.get();
    const int a = nn_at_ply(t, 3);
    const int b = nn_at_ply(*refresh, 0);
    ASSERT_EQ(a, b) << position_text(pos);
    ASSERT_EQ(memcmp(t.nn.accumulator, refresh->nn.accumulator, sizeof(int16_t) * network.hidden1), 0)
        << position_text(pos);
    ASSERT_EQ(memcmp(t.nn.snapshots[pos.side].values, refresh->nn.snapshots[pos.side].values,
                     sizeof(int16_t) * network.hidden1),
              0)
        << position_text(pos);
  });
  EXPECT_GT(counts.positions, 5000);
  EXPECT_GT(from_snapshot, counts.positions / 3);
  EXPECT_GT(halves_changes, 100);
  EXPECT_GT(mirrored_updates, 0);
  EXPECT_GT(counts.castlings, 10);
  EXPECT_GT(counts.chess960_castlings, 2);
  EXPECT_GT(counts.en_passant, 10);
  EXPECT_GT(counts.promotions, 50);
}

// With weights large enough to saturate, the order of the saturating steps
// shows: an update from the snapshot takes off the rows of the inputs that
// are gone in the snapshot's list order, then puts on the new ones in the
// current list order. Checked against those steps done from the two input
// lists, through random games (kings crossing included).
TEST(NnIncremental, SaturatingUpdatesFollowTheListOrder) {
  RestoreStandardNetwork restore;
  NetSpec s;
  s.id = 8;  // not the standard network's id, so that the restore reloads that
  s.amplitude = 32767;
  s.bias = 20000;
  s.seed = 6;
  ASSERT_TRUE(nn_test::install(nn_test::write_file("saturating_walk.nn", nn_test::image(s, nn_test::file_values(s)))));
  auto t = make_thread_without_network_check();
  const int h1 = network.hidden1;
  // The list and first layer (before activation) of the last evaluation of
  // each side to move.
  std::vector<int16_t> last_list[2];
  std::vector<int16_t> last_values[2];
  int updates = 0, saturated_updates = 0;
  random_games(*t, 40, 120, 99, [&](EvalThread& e) {
    const Position& pos = e.position;
    const int stm = pos.side;
    const NnSnapshot& snap = e.nn.snapshots[stm];
    int16_t buffer[NN_MAX_FEATURES];
    bool halves = false;
    std::vector<int16_t> list(buffer, buffer + nn_input_list(pos, true, buffer, halves));
    const Bitboard occupied = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
    const bool incremental = snap.valid && popcount(occupied ^ (snap.pieces[WHITE][0] | snap.pieces[BLACK][0])) <= 8 &&
                             (snap.halves != 0) == halves;
    std::vector<int> want(h1, network.tail[1]);
    auto step = [&](int f, int sign, int j) {
      int v = want[j] + sign * network.w1[static_cast<int64_t>(f) * network.stride + j];
      want[j] = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
      return want[j] == 32767 || want[j] == -32768;
    };
    bool saturated = false;
    if (incremental) {
      const std::vector<int16_t>& before = last_list[stm];
      for (int j = 0; j < h1; ++j) want[j] = last_values[stm][j];
      auto has = [](const std::vector<int16_t>& v, int f) { return std::find(v.begin(), v.end(), f) != v.end(); };
      for (int16_t f : before)
        if (!has(list, f))
          for (int j = 0; j < h1; ++j) saturated |= step(f, -1, j);
      for (int16_t f : list)
        if (!has(before, f))
          for (int j = 0; j < h1; ++j) saturated |= step(f, 1, j);
    } else {
      for (int16_t f : list)
        for (int j = 0; j < h1; ++j) step(f, 1, j);
    }
    const int score = nn_at_ply(e, 3);
    for (int j = 0; j < h1; ++j) ASSERT_EQ(snap.values[j], want[j]) << position_text(pos) << " unit " << j;
    int64_t sum = 0;
    const int16_t* out = network.w2 + static_cast<int64_t>(nn_bucket(pos)) * network.stride;
    for (int j = 0; j < h1; ++j) sum += (want[j] < 0 ? want[j] / 32 : want[j]) * out[j];
    ASSERT_EQ(score, nn_score_from_sum(sum)) << position_text(pos);
    updates += incremental;
    saturated_updates += incremental && saturated;
    last_list[stm] = list;
    last_values[stm].assign(snap.values, snap.values + h1);
  });
  EXPECT_GT(updates, 1000);
  EXPECT_GT(saturated_updates, 100);
}

TEST(NnIncremental, BothKingsCrossingUpdatesEveryInputFromTheSnapshot) {
  auto t = make_thread();
  auto fresh = make_thread();
  load(*t, "r3k2r/pppq1ppp/2n1bn2/3pp3/3PP3/2N1BN2/PPPQ1PPP/R3K2R w KQkq -");
  nn_at_ply(*t, 3);
  make_move(t->position, make_move_code(sq("e1"), sq("d1")));
  make_move(t->position, make_move_code(sq("e8"), sq("d8")));
  // Four squares changed, the halves flag is the same, but every input of
  // both colours is mirrored now.
  const NnSnapshot& snap = t->nn.snapshots[WHITE];
  EXPECT_EQ(popcount((t->position.pieces[WHITE][0] | t->position.pieces[BLACK][0]) ^
                     (snap.pieces[WHITE][0] | snap.pieces[BLACK][0])),
            4);
  const int updated = nn_at_ply(*t, 3);
  fresh->position = t->position;
  fresh->position.owner = fresh.get();
  EXPECT_EQ(updated, nn_at_ply(*fresh, 0));
  EXPECT_EQ(memcmp(t->nn.snapshots[WHITE].values, fresh->nn.snapshots[WHITE].values, sizeof(int16_t) * network.hidden1),
            0);
}

TEST(NnIncremental, SnapshotsOfAnEarlierNetworkAreNotReused) {
  RestoreStandardNetwork restore;
  auto t = make_thread();
  load(*t, START_FEN);
  nn_at_ply(*t, 3);
  NetSpec other;
  other.seed = 99;
  ASSERT_TRUE(nn_test::install("other.nn", other));
  // Same position, ply 3: the snapshot is the old network's and must not be
  // used; the result is the new network's full refresh.
  const int after = nn_at_ply(*t, 3);
  auto fresh = std::make_unique<EvalThread>();
  memset(static_cast<void*>(fresh.get()), 0, sizeof(EvalThread));
  fresh->position = t->position;
  fresh->position.owner = fresh.get();
  EXPECT_EQ(after, nn_at_ply(*fresh, 0));
  EXPECT_EQ(after, nn_score_from_sum(nn_test::reference_sum(other, nn_test::file_values(other), t->position)));
}

const char* const kSamplePositions[] = {
    START_FEN,
    "r1bqk2r/pp1n1ppp/2pbpn2/3p4/2PP4/2N1PN2/PPQ2PPP/R1B1KB1R w KQkq -",
    "k1r5/r4P2/2pQ3P/3p4/b5p1/6K1/8/R7 b - -",
    "8/5pk1/6p1/8/3K4/8/5PP1/8 w - -",
    "2kr3r/ppp2ppp/8/8/8/8/PPP2PPP/2KR3R b - -",
    "4k3/p7/8/8/8/8/8/4K2R w K -",
};

// Networks of other shapes load through the file path and evaluate exactly
// as the reference computes them from the file values.
TEST(NnShapes, OtherLayerSizesEvaluateAsTheReference) {
  RestoreStandardNetwork restore;
  struct Case {
    const char* name;
    NetSpec spec;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, int hidden1, int hidden2, int buckets, int extra = 36) {
    NetSpec s;
    s.hidden1 = static_cast<int16_t>(hidden1);
    s.hidden2 = static_cast<int16_t>(hidden2);
    s.buckets = static_cast<int16_t>(buckets);
    s.inputs_extra = static_cast<int16_t>(extra);
    s.seed = cases.size() + 10;
    s.bias2 = 1200;
    cases.push_back({name, s});
  };
  add("second layer", 64, 16, 7);
  add("second layer, three buckets", 40, 9, 3);
  add("three buckets", 64, 0, 3);
  add("one bucket, odd width", 5, 0, 1);
  add("no material input", 64, 0, 7, 0);
  add("other extra inputs", 64, 0, 7, 40);
  add("widest", NN_MAX_HIDDEN1, 0, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> values = nn_test::file_values(c.spec);
    ASSERT_TRUE(nn_test::install(nn_test::write_file("shape.nn", nn_test::image(c.spec, values))));
    const int64_t w2_rows = c.spec.hidden2 > 8 ? c.spec.hidden2 : 8;
    const int64_t w3_rows = c.spec.buckets > 8 ? c.spec.buckets : 8;
    EXPECT_EQ(network.w2_size, w2_rows * c.spec.hidden1);
    EXPECT_EQ(network.w3_size, w3_rows * c.spec.hidden2);
    EXPECT_EQ(network.count, static_cast<int64_t>(values.size()));
    auto t = make_thread_without_network_check();
    for (const char* fen : kSamplePositions) {
      load(*t, fen);
      const int64_t sum = nn_test::reference_sum(c.spec, values, t->position);
      EXPECT_EQ(nn_at_ply(*t, 0), nn_score_from_sum(sum)) << fen;
    }
  }
}

// Weights large enough to saturate: the saturating additions follow the
// list order (a different order would give other values).
TEST(NnShapes, SaturationFollowsTheListOrder) {
  RestoreStandardNetwork restore;
  NetSpec s;
  s.id = 8;  // not the standard network's id, so that the restore reloads that
  s.amplitude = 32767;
  s.bias = 20000;
  s.seed = 5;
  std::vector<int16_t> values = nn_test::file_values(s);
  ASSERT_TRUE(nn_test::install(nn_test::write_file("saturating.nn", nn_test::image(s, values))));
  auto t = make_thread_without_network_check();
  t->nn.store_activated = 1;
  int saturated = 0;
  for (const char* fen : kSamplePositions) {
    load(*t, fen);
    std::vector<int> acc;
    const int64_t sum = nn_test::reference_sum(s, values, t->position, &acc);
    EXPECT_EQ(nn_at_ply(*t, 0), nn_score_from_sum(sum)) << fen;
    for (int j = 0; j < s.hidden1; ++j) {
      ASSERT_EQ(t->nn.accumulator[j], acc[j]) << fen << " unit " << j;
      saturated += acc[j] == 32767;
    }
  }
  EXPECT_GT(saturated, 0);
}

TEST(NnEntry, TheCacheKeepsOneEvaluatorAndOneNetwork) {
  RestoreStandardNetwork restore;
  set_default_options(options);
  auto t = make_thread();
  const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -";
  load(*t, fen);
  const int hce = evaluate_hce(*t);
  t->scratch.ply = 0;
  const int nn = evaluate_nn(*t);
  ASSERT_NE(hce, nn);

  // The network by default, stored in the entry's nn slot and answered from
  // it at ply 2.
  load(*t, fen);
  EXPECT_EQ(evaluate(*t, WHITE, 2, 0), nn);
  const EvalCacheEntry& entry = t->eval_cache[(t->position.key & 0x7FFE) + WHITE];
  EXPECT_EQ(entry.nn, nn);
  EXPECT_EQ(evaluate(*t, WHITE, 2, 0), nn);
  EXPECT_EQ(t->eval_hits, 1u);

  // Switching the evaluator empties the cache: no stale score of the other
  // evaluator comes back, and the hand-crafted score goes to its own slot.
  options.Use_NN_eval = 0;
  EXPECT_EQ(evaluate(*t, WHITE, 2, 0), hce);
  EXPECT_EQ(t->eval_hits, 1u);
  EXPECT_EQ(entry.hce, hce);
  options.Use_NN_eval = 1;
  EXPECT_EQ(evaluate(*t, WHITE, 2, 0), nn);
  EXPECT_EQ(t->eval_hits, 1u);

  // So does loading another network.
  NetSpec other;
  other.seed = 77;
  ASSERT_TRUE(nn_test::install("other.nn", other));
  load(*t, fen);
  t->scratch.ply = 0;
  auto probe = make_thread_without_network_check();
  load(*probe, fen);
  const int other_nn = nn_at_ply(*probe, 0);
  ASSERT_NE(other_nn, nn);
  EXPECT_EQ(evaluate(*t, WHITE, 2, 0), other_nn);
  EXPECT_EQ(t->eval_hits, 1u);
  set_default_options(options);
}

TEST(NnEntry, WithoutANetworkTheHandCraftedEvaluationAnswers) {
  RestoreStandardNetwork restore;
  set_default_options(options);
  auto t = make_thread();
  free_network(network);
  load(*t, START_FEN);
  t->scratch.ply = 0;
  EXPECT_EQ(evaluate_nn(*t), NN_FAILED);
  testing::internal::CaptureStdout();
  std::vector<int> got, expected;
  for (const char* fen : kSamplePositions) {
    load(*t, fen);
    expected.push_back(evaluate_hce(*t));
    load(*t, fen);
    got.push_back(evaluate(*t, t->position.side, 0, 0));
  }
  std::string out = testing::internal::GetCapturedStdout();
  // The raw scores, as the fifty-move counts are 0 and no contempt applies.
  EXPECT_EQ(got, expected);
  size_t first = out.find("error initializing NN!");
  if (first != std::string::npos) {
    EXPECT_EQ(out.find("error initializing NN!", first + 1), std::string::npos) << out;
  }
}

}  // namespace
