// Network inputs as the engine forms them: indices, blocks, the halves rule,
// the material input and its clamp, the bucket rule, and the record path
// agreeing with the position path.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "training/features.h"

namespace {

std::vector<int> inputs_of(const char* fen, const std::vector<std::string>& moves = {}) {
  TestBoard b(fen);
  for (const std::string& m : moves) make_move(b.pos(), b.find(m));
  NetInputs in;
  network_inputs(b.pos(), in);
  return std::vector<int>(in.index, in.index + in.count);
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(TrainingFeatures, StartPosition) {
  std::vector<int> in = inputs_of(START_FEN);
  ASSERT_EQ(in.size(), 33u);
  EXPECT_EQ(in.front(), 4);     // white king e1 comes first
  EXPECT_EQ(in.back(), 1554);   // material input, balance 0
  EXPECT_TRUE(contains(in, 444));               // black king e8 in block 384
  EXPECT_TRUE(contains(in, 64 + 8));            // white pawn a2
  EXPECT_TRUE(contains(in, 384 + 64 + 48));     // black pawn a7
  EXPECT_TRUE(contains(in, 5 * 64 + 3));        // white queen d1
  for (size_t i = 0; i + 1 < 16; ++i) EXPECT_LT(in[i], 384);  // white first
  for (size_t i = 16; i < 32; ++i) EXPECT_GE(in[i], 384);
}

TEST(TrainingFeatures, BlackToMoveSeesTheBoardFlipped) {
  std::vector<int> in = inputs_of(START_FEN, {"e2e4"});
  ASSERT_EQ(in.size(), 33u);
  EXPECT_EQ(in.front(), 384 + (4 ^ 56));          // white king e1, other side's block, flipped
  EXPECT_TRUE(contains(in, 60 ^ 56));             // black king e8 as the mover's king
  EXPECT_TRUE(contains(in, 384 + 64 + (28 ^ 56))); // white pawn e4
  EXPECT_TRUE(contains(in, 64 + (52 ^ 56)));      // black pawn e7
  EXPECT_EQ(in.back(), 1554);
}

TEST(TrainingFeatures, KingsOnDifferentHalvesUseTheUpperBlocks) {
  struct Case {
    const char* fen;
    std::vector<int> expected;
  } cases[] = {
      // White king d1 mirrored to e1, both blocks up by 768.
      {"4k3/8/8/8/8/8/8/3K4 w - -", {768 + 4, 768 + 384 + 60, 1554}},
      // Same half (both a-d): both mirrored, no shift.
      {"3k4/8/8/8/8/8/8/3K4 w - -", {4, 384 + (59 ^ 7), 1554}},
      // Black to move, black king d8: flipped and mirrored.
      {"3k4/8/8/8/8/8/8/4K3 b - -", {768 + 384 + (4 ^ 56), 768 + (59 ^ 56 ^ 7), 1554}},
  };
  for (const Case& c : cases) EXPECT_EQ(inputs_of(c.fen), c.expected) << c.fen;
}

TEST(TrainingFeatures, MaterialInputIsClampedAndSeenFromTheMover) {
  struct Case {
    const char* fen;
    int material_index;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/3QK3 w - -", 1536 + 18 + 10},   // queen up
      {"4k3/8/8/8/8/8/8/3QK3 b - -", 1536 + 18 - 10},
      {"4k3/8/8/8/8/8/PPPP4/QQQRK3 w - -", 1536 + 18 + 16},  // 39 clamped to 16
      {"4k3/8/8/8/8/8/PPPP4/QQQRK3 b - -", 1536 + 18 - 16},
      {"4k3/p7/8/8/8/8/8/3NK3 w - -", 1536 + 18 + 2},   // knight 3 against pawn 1
  };
  for (const Case& c : cases) EXPECT_EQ(inputs_of(c.fen).back(), c.material_index) << c.fen;
}

TEST(TrainingFeatures, BucketEdges) {
  struct Case {
    int white, black, bucket;
  } cases[] = {{32, 32, 0}, {26, 3, 0}, {25, 25, 1}, {21, 0, 1}, {20, 20, 2}, {16, 0, 2},
               {15, 15, 3}, {11, 0, 3}, {10, 3, 4}, {6, 6, 4}, {5, 5, 5}, {0, 1, 5}, {0, 0, 6}};
  for (const Case& c : cases) EXPECT_EQ(network_bucket(c.white, c.black), c.bucket) << c.white << " " << c.black;
  // Queen and rook (15) against less: bucket 3.
  TestBoard b("4k3/8/8/8/8/8/8/R2QK3 w - -");
  NetInputs in;
  network_inputs(b.pos(), in);
  EXPECT_EQ(in.bucket, 3);
}

TEST(TrainingFeatures, RecordsGiveTheSameInputsAsPositions) {
  std::ifstream file(std::string(ORVEX_TEST_DATA) + "/board_positions.fen");
  std::string line;
  int checked = 0;
  TestBoard b;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    b.set(line.c_str());
    for (int mover = 0; mover < 2; ++mover) {
      TrainingRecord rec;
      pack_training_record(b.pos(), 0, 0, 0, rec);
      rec.side_castling = static_cast<uint8_t>((rec.side_castling & 15) | (mover << 4));
      NetInputs from_record, from_position;
      ASSERT_TRUE(record_inputs(rec, from_record));
      b.pos().side = static_cast<uint8_t>(mover);
      network_inputs(b.pos(), from_position);
      ASSERT_EQ(from_record.count, from_position.count) << line;
      EXPECT_TRUE(std::equal(from_record.index, from_record.index + from_record.count, from_position.index)) << line;
      // The engine's own material counters give the same bucket.
      EXPECT_EQ(from_record.bucket, network_bucket(b.pos().phase_material[WHITE], b.pos().phase_material[BLACK]));
      ++checked;
    }
  }
  EXPECT_GT(checked, 500);
}

TEST(TrainingFeatures, MalformedRecordsAreRefused) {
  TestBoard b;
  TrainingRecord good;
  pack_training_record(b.pos(), 0, 0, 0, good);
  NetInputs in;
  TrainingRecord r = good;
  r.board[2] = 0x30;  // e1 king removed
  EXPECT_FALSE(record_inputs(r, in));
  r = good;
  r.board[10] = 0x77;  // piece code 7 is no piece
  EXPECT_FALSE(record_inputs(r, in));
  r = good;
  r.side_castling = 0x2F;  // side nibble 2
  EXPECT_FALSE(record_inputs(r, in));
  EXPECT_TRUE(record_inputs(good, in));
}

}  // namespace
