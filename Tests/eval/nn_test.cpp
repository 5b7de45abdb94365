#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
  EXPECT_EQ(t->nn.snapshots[WHITE].count, 65);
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

// Random legal games: at every position a thread that keeps its snapshots
// (ply 3) and one that always refreshes give the same first layer, the same
// snapshot and the same score.
TEST(NnIncremental, MatchesAFullRefreshThroughRandomGames) {
  auto incremental = make_thread();
  auto refresh = make_thread();
  uint64_t rng = 12345;
  int evaluations = 0, from_snapshot = 0, halves_changes = 0, mirrored_updates = 0;
  for (int game = 0; game < 60; ++game) {
    load(*incremental, START_FEN);
    bool last_halves = false;
    for (int ply = 0; ply < 160; ++ply) {
      Position& pos = incremental->position;
      const NnSnapshot& snap = incremental->nn.snapshots[pos.side];
      const Bitboard occupied = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
      int16_t list[NN_MAX_FEATURES];
      bool halves = false;
      const int count = nn_input_list(pos, true, list, halves);
      const bool uses_snapshot = snap.valid && popcount(occupied ^ snap.occupied) <= 8 && (snap.halves != 0) == halves;
      if (uses_snapshot) {
        ++from_snapshot;
        // More inputs changed than the squares explain: the kings crossed
        // the half line since the snapshot and mirrored their colours.
        int changed = 0;
        for (int i = 0; i < count; ++i)
          changed += std::find(snap.features, snap.features + snap.count, list[i]) == snap.features + snap.count;
        if (changed > popcount(occupied ^ snap.occupied) + 1) ++mirrored_updates;
      }
      if (halves != last_halves) ++halves_changes;
      last_halves = halves;

      refresh->position = pos;
      refresh->position.owner = refresh.get();
      const int a = nn_at_ply(*incremental, 3);
      const int b = nn_at_ply(*refresh, 0);
      ++evaluations;
      ASSERT_EQ(a, b) << "game " << game << " ply " << ply;
      ASSERT_EQ(memcmp(incremental->nn.accumulator, refresh->nn.accumulator, sizeof(int16_t) * network.hidden1), 0)
          << "game " << game << " ply " << ply;
      ASSERT_EQ(memcmp(incremental->nn.snapshots[pos.side].values, refresh->nn.snapshots[pos.side].values,
                       sizeof(int16_t) * network.hidden1),
                0);

      std::vector<Move> moves;
      for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
        if (is_legal(pos, pos.side, e->move)) moves.push_back(e->move);
      if (moves.empty() || pos.rule50 >= 100) break;
      // Prefer king moves now and then, so the kings wander across the board.
      Move chosen = moves[nn_test::next_random(rng) % moves.size()];
      if (nn_test::next_random(rng) % 3 == 0) {
        for (Move m : moves)
          if (pos.board[move_from(m)] == make_piece(pos.side, KING)) chosen = m;
      }
      make_move(pos, chosen);
    }
  }
  EXPECT_GT(evaluations, 3000);
  EXPECT_GT(from_snapshot, evaluations / 3);
  EXPECT_GT(halves_changes, 100);
  EXPECT_GT(mirrored_updates, 0);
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
  EXPECT_EQ(popcount((t->position.pieces[WHITE][0] | t->position.pieces[BLACK][0]) ^ snap.occupied), 4);
  const int updated = nn_at_ply(*t, 3);
  fresh->position = t->position;
  fresh->position.owner = fresh.get();
  EXPECT_EQ(updated, nn_at_ply(*fresh, 0));
  EXPECT_EQ(memcmp(t->nn.accumulator, fresh->nn.accumulator, sizeof(int16_t) * network.hidden1), 0);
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
  s.amplitude = 32767;
  s.bias = 20000;
  s.seed = 5;
  std::vector<int16_t> values = nn_test::file_values(s);
  ASSERT_TRUE(nn_test::install(nn_test::write_file("saturating.nn", nn_test::image(s, values))));
  auto t = make_thread_without_network_check();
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
