#include <gtest/gtest.h>

#include <cstring>

#include "board/fen.h"
#include "board/position.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search_fixture.h"

namespace {

// A position whose key we can set freely: stores and probes only read the
// key and rule50 (and validate a move against the board, so tests use move 0
// or a legal move of the start position).
class SearchTTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search_test::reset_settings();
    search_test::set_game(START_FEN);
    pos = game_record()->position;
    control.tt_generation = 5;
    tt_clear();
  }
  void TearDown() override {
    control.tt_enabled = 1;
    control.tt_generation = 0;
    tt_clear();
  }
  // Key landing on bucket index `index`, with a distinct upper half.
  HashKey key_at(uint64_t index, uint32_t high) {
    uint64_t k = (static_cast<uint64_t>(high) << 32);
    uint64_t r = k % tt_entries;
    return k + ((index + tt_entries - r) % tt_entries);
  }
  TTEntry probe(HashKey key) {
    pos.key = key;
    TTEntry e;
    memset(&e, 0, sizeof(e));
    e.depth = -10;
    tt_probe(pos, e);
    return e;
  }
  void store(HashKey key, int depth, int score = 0, int alpha = -10001, int beta = 10001, int ply = 1) {
    pos.key = key;
    tt_store(pos, ply, depth, 0, score, alpha, beta);
  }
  TTEntry slot(uint64_t i) {
    TTEntry e;
    tt_read_slot(tt_table[i], e);
    return e;
  }
  Position pos;
};

TEST_F(SearchTTTest, SizeFollowsHash) {
  EXPECT_EQ(tt_entries, 16u * 65536u);
  // The largest Hash still fits the 32-bit entry count.
  EXPECT_EQ(static_cast<uint32_t>(32768ull * 65536ull), 2147483648u);
}

TEST_F(SearchTTTest, BoundsFromWindow) {
  HashKey k = key_at(100, 0x1234);
  store(k, 4, -50, -50, 50);
  EXPECT_EQ(probe(k).bound, BOUND_UPPER);
  store(k, 5, 10, -50, 50);
  EXPECT_EQ(probe(k).bound, BOUND_EXACT);
  store(k, 6, 50, -50, 50);
  TTEntry e = probe(k);
  EXPECT_EQ(e.bound, BOUND_LOWER);
  EXPECT_EQ(e.depth, 6);
  EXPECT_EQ(e.score, 50);
  EXPECT_EQ(e.generation, 5);
  EXPECT_EQ(e.rule50, pos.rule50);
}

TEST_F(SearchTTTest, KeyMatchReplacementNeedsDepthOrUpperBound) {
  HashKey k = key_at(200, 0x5555);
  store(k, 10, 0, -10, 10);  // exact, depth 10
  store(k, 6, 1, -10, 10);
  EXPECT_EQ(probe(k).depth, 10) << "depth 6 may not replace depth 10";
  store(k, 7, 2, -10, 10);
  EXPECT_EQ(probe(k).depth, 7);
  EXPECT_EQ(probe(k).score, 2);

  HashKey u = key_at(300, 0x6666);
  store(u, 12, -20, -10, 10);  // upper bound
  store(u, 1, 3, -10, 10);
  EXPECT_EQ(probe(u).depth, 1) << "an upper bound is always replaced";
}

TEST_F(SearchTTTest, VictimIsFirstEntryOfAnOlderGeneration) {
  const uint64_t b = 1000;
  // Fill four entries of the bucket with distinct keys of the current
  // generation, then age entry 2.
  for (int i = 0; i < 4; ++i) {
    TTEntry e{};
    e.key_high = 0x100 + i;
    e.depth = 20;
    e.generation = 5;
    e.bound = BOUND_EXACT;
    e.check = tt_check_word(0, 0, 0);
    tt_write_slot(tt_table[b + i], e);
  }
  TTEntry old = slot(b + 2);
  old.generation = 4;
  tt_write_slot(tt_table[b + 2], old);
  HashKey k = key_at(b, 0x999);
  store(k, 1);
  EXPECT_EQ(slot(b + 2).key_high, 0x999u);
  EXPECT_EQ(slot(b + 0).key_high, 0x100u);
}

TEST_F(SearchTTTest, ShallowestVictimWhenAllCurrent) {
  const uint64_t b = 2000;
  const int depths[4] = {12, 9, 15, 9};
  auto fill = [&] {
    for (int i = 0; i < 4; ++i) {
      TTEntry e{};
      e.key_high = 0x200 + i;
      e.depth = static_cast<int8_t>(depths[i]);
      e.generation = 5;
      tt_write_slot(tt_table[b + i], e);
    }
  };
  fill();
  HashKey k = key_at(b, 0x777);
  store(k, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slot(b + i).key_high, 0x200u + i) << "depth 1 is refused (9 - 7 > 1)";
  store(k, 2);
  EXPECT_EQ(slot(b + 1).key_high, 0x777u) << "entry 1 wins the tie between the pairs";
  EXPECT_EQ(slot(b + 3).key_high, 0x203u);
}

TEST_F(SearchTTTest, MateScoresAreStoredDistanceIndependent) {
  HashKey k = key_at(3000, 0x4242);
  store(k, 3, 10000 - 5, -10001, 10001, 5);
  TTEntry e = probe(k);
  EXPECT_EQ(e.score, 10000);
  EXPECT_EQ(tt_score(e, 3, 0), 10000 - 3);

  store(k, 4, 5 - 10000, -10001, 10001, 5);
  e = probe(k);
  EXPECT_EQ(e.score, -10000);
  EXPECT_EQ(tt_score(e, 7, 0), 7 - 10000);

  // Tablebase scores lie inside the range and stay as they are.
  EXPECT_EQ(score_to_tt(9799 - 4, 4), 9795);
  EXPECT_EQ(score_from_tt(4 - 9800, 9), 4 - 9800);
  EXPECT_EQ(score_to_tt(9800, 2), 9802);
  EXPECT_EQ(score_from_tt(-9801, 2), -9799);
}

TEST_F(SearchTTTest, FiftyMoveScalingAndCutGate) {
  TTEntry e{};
  e.score = 120;
  e.rule50 = 0;
  e.depth = 4;
  e.bound = BOUND_LOWER;
  EXPECT_EQ(tt_score(e, 2, 64), 90);
  EXPECT_EQ(tt_score(e, 2, 0), 120);
  e.score = -120;
  EXPECT_EQ(tt_score(e, 2, 64), -90);  // truncation towards zero
  e.score = 10000;                      // mate scores are never scaled
  EXPECT_EQ(tt_score(e, 2, 64), 9998);

  // At rule50 90 an entry of depth 10 and score 35 no longer cuts.
  TTEntry f{};
  f.score = 35;
  f.rule50 = 90;
  f.depth = 10;
  f.bound = BOUND_LOWER;
  EXPECT_FALSE(tt_lower_ok(f, 35, 20, 90));
  EXPECT_TRUE(tt_lower_ok(f, 35, 20, 89));
  f.bound = BOUND_UPPER;
  EXPECT_FALSE(tt_upper_ok(f, 35, 40, 90));
  EXPECT_TRUE(tt_upper_ok(f, 35, 40, 89));
  EXPECT_FALSE(tt_lower_ok(f, 35, 20, 89)) << "an upper bound never proves a lower bound";
  // A draw score may still cut near the limit.
  EXPECT_TRUE(tt_upper_ok(f, 0, 10, 95));
}

TEST_F(SearchTTTest, TornEntryAndInvalidMoveAreMisses) {
  HashKey k = key_at(4000, 0x3131);
  store(k, 5, 77, -100, 100);
  ASSERT_EQ(probe(k).depth, 5);
  // Half of a different write lands in the slot: the check word no longer
  // fits the move and score.
  uint64_t index = k % tt_entries;
  uint64_t w1 = tt_table[index].word[1].load();
  tt_table[index].word[1].store(w1 ^ (1ull << 16));  // score changes by one
  EXPECT_EQ(probe(k).depth, -98);

  // A move that does not fit the position: e2e5 from the start position.
  pos = game_record()->position;
  HashKey real = pos.key;
  Move bad = make_move_code(12, 36);
  tt_store(pos, 1, 6, bad, 10, -100, 100);
  TTEntry e;
  e.depth = -10;
  tt_probe(pos, e);
  EXPECT_EQ(e.depth, -99);
  Move good = search_test::find_move("e2e4");
  ASSERT_NE(good, 0);
  pos = game_record()->position;
  ASSERT_EQ(pos.key, real);
  tt_store(pos, 1, 7, good, 10, -100, 100);
  e.depth = -10;
  tt_probe(pos, e);
  EXPECT_EQ(e.depth, 7);
  EXPECT_EQ(e.move, good);
}

TEST_F(SearchTTTest, LastBucketUsesSpareEntries) {
  uint64_t last = tt_entries - 1;
  for (int i = 0; i < 4; ++i) {
    HashKey k = key_at(last, 0x700 + i);
    store(k, 3 + i);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slot(last + i).key_high, 0x700u + i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(probe(key_at(last, 0x700 + i)).depth, 3 + i);
  // Clearing zeroes the spare entries too.
  tt_clear();
  for (int i = 0; i < TT_SPARE_ENTRIES; ++i) EXPECT_EQ(slot(tt_entries + i).key_high, 0u);
}

TEST_F(SearchTTTest, FillFractionSamplesTheMiddle) {
  EXPECT_FLOAT_EQ(tt_fill_fraction(), 0.0f);
  uint64_t first = tt_entries / 2 - 500;
  for (uint64_t i = first; i < first + 250; ++i) {
    TTEntry e{};
    e.generation = 5;
    tt_write_slot(tt_table[i], e);
  }
  EXPECT_NEAR(tt_fill_fraction(), 0.25f, 1e-6);
  EXPECT_NEAR(control.hash_fill.load(), 0.25f, 1e-6);
  control.tt_generation = 6;
  EXPECT_FLOAT_EQ(tt_fill_fraction(), 0.0f);
  control.tt_generation = 5;
  tt_clear();
  EXPECT_FLOAT_EQ(control.hash_fill.load(), 0.0f);
}

TEST_F(SearchTTTest, ParallelClearZeroesEverything) {
  int16_t threads = options.Threads;
  options.Threads = 7;  // 7 workers, the last one takes the remainder
  for (uint64_t i = 0; i < tt_entries + TT_SPARE_ENTRIES; i += 9973) {
    TTEntry e{};
    e.key_high = 1;
    tt_write_slot(tt_table[i], e);
  }
  tt_write_slot(tt_table[tt_entries + TT_SPARE_ENTRIES - 1], TTEntry{1, 0, 0, 0, 0, 0, 0, 0});
  tt_clear();
  options.Threads = threads;
  for (uint64_t i = 0; i < tt_entries + TT_SPARE_ENTRIES; ++i)
    if (tt_table[i].word[0].load() | tt_table[i].word[1].load()) FAIL() << "entry " << i;
}

TEST_F(SearchTTTest, HashZeroDisablesEveryOperation) {
  int32_t hash = options.Hash;
  options.Hash = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tt_allocate(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "info string allocated 0 Mbytes for hash table\n");
  EXPECT_EQ(tt_entries, 0u);
  control.tt_enabled = 1;  // even if someone leaves the flag on
  store(12345, 5);
  EXPECT_EQ(probe(12345).depth, -10);
  EXPECT_FLOAT_EQ(tt_fill_fraction(), 0.0f);
  options.Hash = hash;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tt_allocate(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string allocated 16 Mbytes for hash table\n");
  EXPECT_EQ(tt_entries, 16u * 65536u);
}

}  // namespace
