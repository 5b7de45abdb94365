// The 40-byte training record: byte layout, round trips through real game
// positions, and refusal of records that cannot be positions.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "../board/board_test_util.h"
#include "tools/training_data.h"

namespace {

TEST(ToolsTrainingData, LayoutOfTheStartPosition) {
  TestBoard b;
  TrainingRecord rec;
  pack_training_record(b.pos(), -1919, 35, 2500, rec);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rec);
  // a1 white rook (4) low nibble, b1 white knight (2) high nibble.
  EXPECT_EQ(bytes[0], 0x24);
  // e1 = square 4: white king (6) low, f1 white bishop (3) high.
  EXPECT_EQ(bytes[2], 0x36);
  // e8 = square 60: black king (14) low, f8 black bishop (11) high.
  EXPECT_EQ(bytes[30], 0xBE);
  EXPECT_EQ(bytes[32], 0x0F);  // white to move, all four rights
  EXPECT_EQ(bytes[33], 64);
  EXPECT_EQ(bytes[34] | (bytes[35] << 8), static_cast<uint16_t>(-1919));
  EXPECT_EQ(bytes[36] | (bytes[37] << 8), 35);
  EXPECT_EQ(rec.sc, 2000);  // clamped
}

TEST(ToolsTrainingData, RoundTripThroughGamePositions) {
  // Every position after a few plies of varied lines, black to move and with
  // an en-passant square included.
  const char* lines[] = {
      "e2e4", "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6 b1c3 a7a6",
      "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6 c1g5 f8e7 e2e3 e8g8",
      "e2e4 a7a6 e4e5 d7d5",  // en passant available on d6
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    TestBoard b;
    ASSERT_TRUE(b.play(line));
    TrainingRecord rec;
    pack_training_record(b.pos(), 0, -12, 7, rec);
    char fen[100];
    ASSERT_TRUE(training_record_fen(rec, fen));
    EXPECT_EQ(std::string(fen), b.fen());
    TestBoard back("8/8/8/8/8/8/8/8 w - -");
    ASSERT_TRUE(unpack_training_record(rec, back.pos()));
    EXPECT_EQ(back.pos().key, b.pos().key);
    EXPECT_EQ(back.pos().ep_square, b.pos().ep_square);
  }
}

TEST(ToolsTrainingData, MalformedRecordsAreRefused) {
  TestBoard b;
  TrainingRecord good;
  pack_training_record(b.pos(), 0, 0, 0, good);
  struct Case {
    const char* what;
    int byte;
    uint8_t value;
  } cases[] = {
      {"piece code 7", 5, 0x07},  {"piece code 8", 5, 0x80}, {"piece code 15", 20, 0x0F},
      {"ep byte 65", 33, 65},     {"side nibble 2", 32, 0x2F},
      {"no white king", 2, 0x30},  // e1 emptied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrainingRecord rec = good;
    reinterpret_cast<uint8_t*>(&rec)[c.byte] = c.value;
    TestBoard back;
    EXPECT_FALSE(unpack_training_record(rec, back.pos()));
  }
}

TEST(ToolsTrainingData, FileRoundTripIgnoresAPartialTail) {
  TestBoard b;
  TrainingRecord recs[3];
  for (int i = 0; i < 3; ++i) pack_training_record(b.pos(), i, i, i, recs[i]);
  FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  ASSERT_TRUE(write_training_records(f, recs, 3));
  std::fwrite("abc", 1, 3, f);  // a truncated fourth record
  std::rewind(f);
  TrainingRecord in[8];
  ASSERT_EQ(read_training_records(f, in, 8), 3u);
  EXPECT_EQ(std::memcmp(in, recs, sizeof recs), 0);
  std::fclose(f);
}

}  // namespace
